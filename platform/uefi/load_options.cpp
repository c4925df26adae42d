#include "load_options.h"

#include <stdint.h>

#include "../portable/command_tail.h"
#include "../portable/image_services.h"
#include "text.h"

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
    if (count >= 2 && extension_of(arguments[1]) == extension_code(".efi")) {
        // Moves the null pointer that ends the list too.
        for (int i = 1; i < count; ++i)
            arguments[i] = arguments[i + 1];
        --count;
    }
    return count;
}

// The delay file's text as a person sees it: each character that is neither printable
// ASCII nor a blank is '?'. clean: there is none such, and the file was read whole.
struct file_text {
    char text[delay_file_limit + 1];
    size_t length;
    bool clean;
    bool whole;
};

void add_seen(file_text *out, uint16_t character)
{
    bool readable = (character >= 0x20 && character <= 0x7E) || is_blank(character);
    if (!readable)
        out->clean = false;
    if (out->length < sizeof out->text)
        out->text[out->length++] = readable ? static_cast<char>(character) : '?';
}

// UTF-16 without a byte-order mark, as some tools save it: every second byte zero, from
// the first (big-endian) or the second (little-endian), and the other one of the first
// character not. ASCII text holds no zero byte.
bool unmarked_utf16(const uint8_t *bytes, size_t size, bool *big_endian)
{
    if (size < 2 || size % 2 != 0)
        return false;
    *big_endian = bytes[0] == 0;
    if (bytes[*big_endian ? 1 : 0] == 0)
        return false;
    for (size_t at = *big_endian ? 0 : 1; at < size; at += 2)
        if (bytes[at] != 0)
            return false;
    return true;
}

void decode_delay_file(const uint8_t *bytes, size_t size, file_text *out)
{
    if (size > delay_file_limit) {
        out->clean = false; // longer than is read
        out->whole = false;
    }
    bool big_endian = size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    bool marked = big_endian || (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE);
    if (marked || unmarked_utf16(bytes, size, &big_endian)) {
        size_t at = marked ? 2 : 0;
        while (at + 1 < size) {
            uint16_t character = big_endian ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                                            : static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
            at += 2;
            if (character == 0) {
                // As in the optional data: only zero bytes after a zero character.
                while (at < size && bytes[at] == 0)
                    ++at;
                break;
            }
            add_seen(out, character);
        }
        if (at < size)
            add_seen(out, 0); // a cut character, or bytes after the zero character
        return;
    }
    size_t at = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    for (; at < size && bytes[at] != 0x1A; ++at)
        add_seen(out, bytes[at]);
}

char *put_text(char *out, const char *end, const char *text, size_t length)
{
    for (size_t i = 0; i < length && text[i] != '\0' && out < end; ++i)
        *out++ = text[i];
    return out;
}

// DELAY.TXT holds "1O": digits only, e.g. 10
void put_delay_note(const char *shown, size_t length, bool whole, char *note, size_t capacity)
{
    if (capacity == 0)
        return;
    const char *end = note + capacity - 1;
    char *out = put_text(note, end, "DELAY.TXT holds \"", 17);
    bool cut = length > delay_note_shown || !whole;
    for (size_t i = 0; i < length && i < delay_note_shown && out < end; ++i) {
        char character = shown[i];
        *out++ = character >= 0x20 && character <= 0x7E ? character : '?';
    }
    out = put_text(out, end, cut ? "\"...: " : "\": ", 7);
    out = put_text(out, end, "digits only, e.g. 10", 20);
    *out = '\0';
}

} // namespace

int read_load_options(const void *data, size_t size, const char *program_name, char *text,
                      size_t text_capacity, char **arguments, size_t slots)
{
    decoded line{{}, 0, true};
    decode_ucs2(static_cast<const uint8_t *>(data), size, &line);
    return split(line, program_name, text, text_capacity, arguments, slots);
}

void missing_delay_note(efi_status status, bool windows_name, char *note, size_t capacity)
{
    if (capacity == 0)
        return;
    const char *end = note + capacity - 1;
    char *out = note;
    if (windows_name)
        out = put_ascii(out, end, "No DELAY.TXT on this volume, but DELAY.TXT.txt: rename it DELAY.TXT");
    else if (status == efi_not_found)
        out = put_ascii(out, end, "No DELAY.TXT on this volume: it holds the delay, digits only, e.g. 10");
    else
        out = put_status(put_ascii(out, end, "DELAY.TXT cannot be read: "), end, status);
    *out = '\0';
}

int read_delay_file(const void *data, size_t size, const char *program_name, char *text,
                    size_t text_capacity, char **arguments, size_t slots, char *note,
                    size_t note_capacity)
{
    file_text file{{}, 0, true, true};
    decode_delay_file(static_cast<const uint8_t *>(data), size, &file);
    size_t first = 0;
    size_t last = file.length;
    while (first < last && is_blank(static_cast<uint8_t>(file.text[first])))
        ++first;
    while (last > first && is_blank(static_cast<uint8_t>(file.text[last - 1])))
        --last;
    bool digits = file.clean && first < last;
    for (size_t at = first; digits && at < last; ++at)
        digits = file.text[at] >= '0' && file.text[at] <= '9';
    decoded line{{}, 0, true};
    for (size_t at = first; digits && at < last; ++at)
        append(&line, static_cast<uint8_t>(file.text[at]));
    if (!digits)
        line.valid = false;
    int count = split(line, program_name, text, text_capacity, arguments, slots);
    if (note_capacity > 0)
        note[0] = '\0';
    if (count != 2)
        put_delay_note(file.text + first, last - first, file.whole, note, note_capacity);
    return count;
}
