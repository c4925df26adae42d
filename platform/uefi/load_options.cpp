#include "load_options.h"

#include <stdint.h>

#include "../portable/command_tail.h"

namespace {

// The decoded text before blanks are trimmed: as long as the longest delay file.
constexpr size_t decoded_limit = delay_file_limit;

struct decoded {
    char text[decoded_limit];
    size_t length;
    bool valid;
};

bool is_blank(uint16_t character)
{
    return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

// Appends one character; false (and the text invalid) for anything but printable ASCII
// and blanks, or when the text is full.
bool append(decoded *out, uint16_t character)
{
    if ((character < 0x20 || character > 0x7E) && !is_blank(character)) {
        out->valid = false;
        return false;
    }
    if (out->length == decoded_limit) {
        out->valid = false;
        return false;
    }
    // The splitter knows spaces and tabs, and a carriage return would end its text.
    out->text[out->length++] = is_blank(character) ? ' ' : static_cast<char>(character);
    return true;
}

void decode_ucs2(const uint8_t *bytes, size_t size, decoded *out)
{
    if (size % 2 != 0) {
        out->valid = false;
        return;
    }
    size_t at = 0;
    for (; at < size; at += 2) {
        uint16_t character = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        if (character == 0)
            break;
        if (!append(out, character))
            return;
    }
    for (; at < size; ++at) {
        if (bytes[at] != 0) {
            out->valid = false;
            return;
        }
    }
}

void decode_bytes(const uint8_t *bytes, size_t size, decoded *out)
{
    for (size_t at = 0; at < size && bytes[at] != 0x1A; ++at) {
        if (!append(out, bytes[at]))
            return;
    }
}

bool ends_with_efi(const char *word)
{
    size_t length = 0;
    while (word[length] != '\0')
        ++length;
    if (length < 4)
        return false;
    const char *end = word + length - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'e' && (end[2] | 0x20) == 'f' &&
           (end[3] | 0x20) == 'i';
}

int split(const decoded &line, const char *program_name, char *text, size_t text_capacity,
          char **arguments, size_t slots)
{
    size_t first = 0;
    size_t last = line.valid ? line.length : 0;
    while (first < last && line.text[first] == ' ')
        ++first;
    while (last > first && line.text[last - 1] == ' ')
        --last;
    if (last - first > command_tail_limit)
        last = first = 0;
    int count = split_command_tail(line.text + first, last - first, program_name, text,
                                   text_capacity, arguments, slots);
    if (count >= 2 && ends_with_efi(arguments[1])) {
        // Moves the null pointer that ends the list too.
        for (int i = 1; i < count; ++i)
            arguments[i] = arguments[i + 1];
        --count;
    }
    return count;
}

} // namespace

int read_load_options(const void *data, size_t size, const char *program_name, char *text,
                      size_t text_capacity, char **arguments, size_t slots)
{
    decoded line{{}, 0, true};
    decode_ucs2(static_cast<const uint8_t *>(data), size, &line);
    return split(line, program_name, text, text_capacity, arguments, slots);
}

int read_delay_file(const void *data, size_t size, const char *program_name, char *text,
                    size_t text_capacity, char **arguments, size_t slots)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    decoded line{{}, 0, true};
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        decode_ucs2(bytes + 2, size - 2, &line);
    } else {
        size_t skipped = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF
                             ? 3 : 0;
        decode_bytes(bytes + skipped, size - skipped, &line);
    }
    return split(line, program_name, text, text_capacity, arguments, slots);
}
