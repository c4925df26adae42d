/*
 * Formats a message into a bounded buffer while counting the length it would have in full.
 * format_message walks the format once, taking the arguments in order, and each character but the
 * closing zero goes through put, which decides whether it still fits. Numbers are cut to 16 bits,
 * so the text is the same whatever the width of int. format_kept turns the full count into the
 * count of characters stored.
 */
#include "format.h"

#include <stdint.h>

namespace {

struct format_sink {
    char *out;
    size_t capacity;
    size_t count;
};

void put(format_sink *sink, char character)
{
    // The last byte stays free for the closing zero. Adding to count, not subtracting from
    // capacity, makes a capacity of 0 store nothing instead of wrapping.
    if (sink->count + 1 < sink->capacity)
        sink->out[sink->count] = character;
    ++sink->count;
}

void put_padding(format_sink *sink, size_t length, unsigned width)
{
    while (length < width) {
        put(sink, ' ');
        ++length;
    }
}

// Digits of value in base, least significant first, into digits; returns their count.
unsigned to_digits(uint16_t value, unsigned base, bool upper, char *digits)
{
    const char *alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned count = 0;
    do {
        digits[count++] = alphabet[value % base];
        value = static_cast<uint16_t>(value / base);
    } while (value != 0);
    return count;
}

void put_number(format_sink *sink, uint16_t magnitude, bool negative, unsigned base,
                bool upper, unsigned width, unsigned precision)
{
    char digits[16];
    unsigned count = to_digits(magnitude, base, upper, digits);
    unsigned zeros = precision > count ? precision - count : 0;
    // The sign and the zeros count towards the width: -5 with "%5.2d" has one digit and one zero,
    // length 3, so two spaces come before "-05".
    put_padding(sink, (negative ? 1u : 0u) + zeros + count, width);
    if (negative)
        put(sink, '-');
    while (zeros-- > 0)
        put(sink, '0');
    while (count > 0)
        put(sink, digits[--count]);
}

// Reads a decimal field of at most three digits; larger values are capped so that no
// width taken from a format can make the output loop long.
unsigned read_field(const char **cursor)
{
    unsigned value = 0;
    while (**cursor >= '0' && **cursor <= '9') {
        // Digits past the third are still stepped over: "12345" reads as 123 and the cursor lands
        // behind the whole field.
        if (value < 100)
            value = value * 10 + static_cast<unsigned>(**cursor - '0');
        ++*cursor;
    }
    return value;
}

} // namespace

size_t format_message(char *out, size_t capacity, const char *format, va_list arguments)
{
    format_sink sink = {out, capacity, 0};
    const char *cursor = format;
    while (*cursor != '\0') {
        if (*cursor != '%') {
            put(&sink, *cursor++);
            continue;
        }
        const char *start = cursor++;
        unsigned width = read_field(&cursor);
        unsigned precision = 1;
        if (*cursor == '.') {
            ++cursor;
            precision = read_field(&cursor);
        }
        char conversion = *cursor;
        if (conversion == 'd') {
            int16_t value = static_cast<int16_t>(va_arg(arguments, int));
            bool negative = value < 0;
            // Negated as unsigned, because -32768 has no positive int16_t: its magnitude comes out
            // as 32768.
            uint16_t magnitude = static_cast<uint16_t>(negative ? 0u - static_cast<uint16_t>(value)
                                                                : static_cast<uint16_t>(value));
            put_number(&sink, magnitude, negative, 10, false, width, precision);
        } else if (conversion == 'x' || conversion == 'X') {
            put_number(&sink, static_cast<uint16_t>(va_arg(arguments, unsigned)), false, 16,
                       conversion == 'X', width, precision);
        } else if (conversion == 's') {
            const char *text = va_arg(arguments, const char *);
            if (text == nullptr)
                text = "(null)";
            size_t length = 0;
            while (text[length] != '\0')
                ++length;
            put_padding(&sink, length, width);
            for (size_t i = 0; i < length; ++i)
                put(&sink, text[i]);
        } else if (conversion == '%') {
            put(&sink, '%');
        } else {
            // Not a conversion of ours: copy it as it stands, a lone '%' at the end included.
            while (start != cursor)
                put(&sink, *start++);
            // The cursor stays on the character that matched nothing, and the loop takes it as
            // plain text or as the end: "%5q" gives "%5" here and "q" next.
            continue;
        }
        ++cursor;
    }
    // The count may lie past the buffer when the message was cut: the zero then goes into the last
    // byte.
    if (capacity > 0)
        out[sink.count < capacity ? sink.count : capacity - 1] = '\0';
    return sink.count;
}

size_t format_kept(char *out, size_t capacity, const char *format, va_list arguments)
{
    size_t count = format_message(out, capacity, format, arguments);
    if (capacity == 0)
        return 0;
    return count < capacity ? count : capacity - 1;
}
