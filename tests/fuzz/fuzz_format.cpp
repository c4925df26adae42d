// The console formatter on any format text, with the conversions in use and a bounded output.
//
// Input: capacity (2 bytes, 0..300), four numbers (4 bytes each), two texts (a length byte
// and the bytes), then the format text.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../platform/portable/format.h"
#include "fuzz_input.h"

namespace {

// The type an argument is passed with. It must match what its conversion reads from the va_list,
// or the behavior is undefined.
enum argument_kind { signed_number, unsigned_number, text_argument };

// Bounds the templates too: call_format is compiled for each mix of three types, which is 243 full
// lists at five positions. Raising it by one triples that.
constexpr size_t most_conversions = 5;

// The kinds and the count are filled in by reference, the values come from the input. Values are
// picked by position, numbers modulo 4 and texts modulo 2, so the argument at position 4 uses
// numbers[0] or texts[0] again. reference and call_format must pick alike.
struct argument_list {
    argument_kind kinds[most_conversions];
    size_t count;
    int numbers[4];
    std::string texts[2];
};

// Aborting is what makes the fuzzer report the input as a failure.
[[noreturn]] void fault(const char *what, const std::string &format)
{
    fprintf(stderr, "fuzz_format: %s (format \"%s\")\n", what, format.c_str());
    abort();
}

// Turns the typed arguments into the va_list that format_message takes.
size_t format_through(char *out, size_t capacity, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_message(out, capacity, format, arguments);
    va_end(arguments);
    return count;
}

// Passes the arguments with the types their conversions read, one position at a time.
template <typename... Values>
size_t call_format(char *out, size_t capacity, const char *format, const argument_list &list,
                   Values... values)
{
    // The position of the next argument is the number gathered so far. Each step looks up its kind
    // at run time and calls itself with one more argument of the matching type, until list.count
    // are there.
    constexpr size_t at = sizeof...(Values);
    // Has to be decided at compile time: with a plain if, the template would be expanded for ever
    // longer lists without end.
    if constexpr (at < most_conversions) {
        if (at < list.count) {
            if (list.kinds[at] == text_argument)
                return call_format(out, capacity, format, list, values..., list.texts[at % 2].c_str());
            if (list.kinds[at] == unsigned_number)
                return call_format(out, capacity, format, list, values...,
                                   static_cast<unsigned>(list.numbers[at % 4]));
            return call_format(out, capacity, format, list, values..., list.numbers[at % 4]);
        }
    }
    return format_through(out, capacity, format, values...);
}

struct field {
    size_t digits;
    unsigned value;
};

// Steps over all the digits but takes only the first three into the value, so it cannot overflow.
// "1000" gives 4 digits and the value 100; the digit count then tells the caller not to rely on
// it.
field read_decimal(const std::string &format, size_t *i)
{
    field f = {0, 0};
    while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
        if (f.digits < 3)
            f.value = f.value * 10 + static_cast<unsigned>(format[*i] - '0');
        ++f.digits;
        ++*i;
    }
    return f;
}

std::string padded(const std::string &body, unsigned width)
{
    return body.size() < width ? std::string(width - body.size(), ' ') + body : body;
}

// The zeros go in before the sign, which is not counted in the precision: magnitude 7, negative,
// with precision 3 gives "-007".
std::string number_text(unsigned magnitude, bool negative, char conversion, unsigned precision)
{
    char digits[16];
    snprintf(digits, sizeof digits, conversion == 'x' ? "%x" : conversion == 'X' ? "%X" : "%u",
             magnitude);
    std::string body = digits;
    if (body.size() < precision)
        body.insert(0, precision - body.size(), '0');
    return negative ? "-" + body : body;
}

// The expected output, and the arguments the format reads. A format with more conversions
// than most_conversions is cut before the one too many. *simple is false when a width or
// precision has more than three digits, where the formatter's cap decides.
std::string reference(std::string *format, argument_list *list, bool *simple)
{
    std::string out;
    size_t i = 0;
    *simple = true;
    list->count = 0;
    while (i < format->size()) {
        if ((*format)[i] != '%') {
            out += (*format)[i++];
            continue;
        }
        size_t start = i++;
        field width = read_decimal(*format, &i);
        // Without a '.' the precision is 1. A '.' with no digits after it makes it 0, which adds
        // no zeros, and the value 0 is still written as "0".
        field precision = {1, 1};
        if (i < format->size() && (*format)[i] == '.') {
            ++i;
            precision = read_decimal(*format, &i);
        }
        *simple = *simple && width.digits <= 3 && precision.digits <= 3;
        char conversion = i < format->size() ? (*format)[i] : '\0';
        if (conversion == 'd' || conversion == 'x' || conversion == 'X' || conversion == 's') {
            // The format is cut at the '%' of the sixth conversion, so the formatter never reads
            // an argument that was not passed.
            if (list->count == most_conversions) {
                format->resize(start);
                break;
            }
            size_t at = list->count++;
            if (conversion == 's') {
                list->kinds[at] = text_argument;
                out += padded(list->texts[at % 2], width.value);
            } else if (conversion == 'x' || conversion == 'X') {
                list->kinds[at] = unsigned_number;
                unsigned value = static_cast<unsigned>(list->numbers[at % 4]) & 0xFFFFu;
                out += padded(number_text(value, false, conversion, precision.value), width.value);
            } else {
                list->kinds[at] = signed_number;
                // The low 16 bits are read as a signed number: 0xFFFF is 65535 and becomes -1,
                // 0x8000 becomes -32768. A long holds these steps even where int has 16 bits.
                long value = static_cast<long>(static_cast<unsigned>(list->numbers[at % 4]) & 0xFFFFu);
                if (value >= 32768)
                    value -= 65536;
                unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
                out += padded(number_text(magnitude, value < 0, 'd', precision.value), width.value);
            }
            ++i;
        } else if (conversion == '%') {
            // A width or precision before the second '%' is dropped: "%5%" gives "%".
            out += '%';
            ++i;
        } else {
            // Copies from the '%' up to the unknown character, which the next round takes as plain
            // text: "%5q" gives "%5" and then "q". At the end of the format nothing is left to
            // take.
            out += format->substr(start, i - start);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in = {data, size, 0};
    size_t capacity = take_u16(&in) % 301;
    argument_list list = {};
    for (int &number : list.numbers)
        number = static_cast<int>(take_u32(&in));
    for (std::string &text : list.texts)
        text = take_text(&in, 40);
    std::string format = take_rest(&in);
    // The formatter stops at a zero byte, so the reference must not see what follows one.
    format = format.substr(0, format.find('\0')).substr(0, 200);

    bool simple = true;
    // Has to come before the format is copied and passed on, since it may shorten the format and
    // fills in the kinds that call_format goes by.
    std::string expected = reference(&format, &list, &simple);

    // Both buffers have exactly their size: a byte read or written past them is caught.
    char *format_copy = static_cast<char *>(malloc(format.size() + 1));
    memcpy(format_copy, format.c_str(), format.size() + 1);
    char *out = static_cast<char *>(malloc(capacity == 0 ? 1 : capacity));
    // With capacity 0 the pointer is just past a one-byte block, so even a single byte written
    // there is out of bounds. One byte is asked for because malloc(0) may return null.
    size_t count = call_format(capacity == 0 ? out + 1 : out, capacity, format_copy, list);

    if (capacity > 0) {
        // Stops at the capacity, so a missing zero byte is found without reading past the buffer.
        size_t length = strnlen(out, capacity);
        if (length == capacity)
            fault("output not zero-terminated within the capacity", format);
        // The count is that of the whole message even when it is cut: 25 expected characters in a
        // capacity of 10 must give count 25 and length 9, and only those 9 are compared.
        if (simple && (count != expected.size() ||
                       memcmp(out, expected.data(), length) != 0 ||
                       length != (expected.size() < capacity ? expected.size() : capacity - 1)))
            fault("output or count differs from the reference", format);
        // A message the buffer holds whole never has a zero byte of its own inside it.
        if (count < capacity && length != count && expected.find('\0') == std::string::npos)
            fault("returned count differs from the text written", format);
    } else if (simple && count != expected.size()) {
        // With no capacity there is no text to compare, but the count must still be that of the
        // whole message.
        fault("count with no capacity differs from the reference", format);
    }
    free(out);
    free(format_copy);
    return 0;
}
