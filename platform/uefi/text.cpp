/*
 * Narrows the firmware's 16-bit characters to bytes and widens bytes back, and builds short ASCII
 * texts in buffers the caller owns. Nothing is allocated and no state is kept between calls. The
 * converters and the command line end their output with a zero, while the put_ functions leave
 * that to the caller and can be chained through the pointer they return.
 */
#include "text.h"

namespace {

// On false, the part copied so far stays in out without a zero at its end, so out must not be used
// then. One place stays free for the zero: a capacity of 4 takes 3 characters.
bool append_ascii(const char *part, efi_char *out, size_t capacity, size_t *length)
{
    for (; *part != '\0'; ++part) {
        unsigned char byte = static_cast<unsigned char>(*part);
        if (byte >= 0x80 || *length + 1 >= capacity)
            return false;
        out[(*length)++] = byte;
    }
    return true;
}

} // namespace

char byte_of_character(efi_char character)
{
    return character < 0x80 ? static_cast<char>(character) : '?';
}

int convert_arguments(const efi_char *const *argv, size_t count, char *text,
                      size_t text_size, char **argument_list, size_t slots)
{
    size_t taken = count < slots ? count : slots;
    size_t used = 0;
    for (size_t i = 0; i < taken; ++i) {
        argument_list[i] = text + used;
        for (const efi_char *source = argv[i]; *source != 0 && used + 1 < text_size; ++source)
            text[used++] = byte_of_character(*source);
        text[used] = '\0';
        // Once the text is full, the arguments left share its last zero byte.
        if (used + 1 < text_size)
            ++used;
    }
    return static_cast<int>(taken);
}

size_t convert_output(const char *data, size_t length, efi_char *out, size_t capacity)
{
    size_t used = 0;
    size_t written = 0;
    // A full out ends the loop with data left over; the caller goes on from data plus the returned
    // count. Dropped zero bytes count as used. With a capacity of 1 nothing would ever be used up,
    // hence the minimum of 2.
    while (used < length && written + 1 < capacity) {
        unsigned char byte = static_cast<unsigned char>(data[used++]);
        if (byte != 0)
            out[written++] = byte;
    }
    out[written] = 0;
    return used;
}

bool build_command_line(const char *prefix, const char *command, efi_char *out,
                        size_t capacity)
{
    size_t length = 0;
    if (!append_ascii(prefix, out, capacity, &length) ||
        !append_ascii(command, out, capacity, &length))
        return false;
    out[length] = 0;
    return true;
}

char *put_ascii(char *out, const char *end, const char *text)
{
    while (*text != '\0' && out < end)
        *out++ = *text++;
    return out;
}

char *put_status(char *out, const char *end, efi_status status)
{
    static const char *const names[] = {
        nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
        "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR",
        "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",
        "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
        "EFI_ACCESS_DENIED"};
    efi_status code = status & ~efi_error_bit;
    out = put_ascii(out, end, "0x");
    char digits[17];
    int count = 0;
    // The digits come out lowest first and are written back in reverse: 0x2A is stored as A, 2.
    // The body runs once even for 0, which gives "0x0".
    do {
        digits[count++] = "0123456789ABCDEF"[code & 0xF];
        code >>= 4;
    } while (code != 0);
    while (count > 0 && out < end)
        *out++ = digits[--count];
    code = status & ~efi_error_bit;
    // Without the error bit the same number is a success or a warning with another meaning, so it
    // gets no name.
    if (efi_failed(status) && code < sizeof names / sizeof names[0] && names[code] != nullptr) {
        out = put_ascii(out, end, " (");
        out = put_ascii(out, end, names[code]);
        out = put_ascii(out, end, ")");
    }
    return out;
}
