#include "kespa.h"

namespace {

// The one source of the refusal codes' meanings; the README's and the man page's tables
// are checked against it.
struct refusal_text {
    uint8_t code;
    const char *meaning;
};
const refusal_text refusal_texts[] = {
    {refusal_no_device, "no watchdog device"},
    {refusal_no_permission, "no permission to use the watchdog device"},
    {refusal_device_busy, "the watchdog device is busy: another program holds it"},
    {refusal_open_failed, "the watchdog device could not be opened"},
    {refusal_not_a_watchdog, "this is not a watchdog device"},
    {refusal_delay_rejected, "the watchdog does not take this delay"},
    {refusal_timeout_fixed, "the watchdog's time-out cannot be set"},
    {refusal_timeout_changed, "the watchdog took another delay than asked for"},
    {refusal_setting_failed, "setting the watchdog's time-out failed"},
    {refusal_stop_failed, "refused, and stopping the watchdog failed: it may restart the machine"},
    {refusal_cannot_stop, "refused, but nowayout: the watchdog runs and will restart the machine"},
    {refusal_no_service, "this BIOS has no watchdog service"},
    {refusal_unanswered, "the BIOS did not answer the watchdog request"},
};

// The reason line: "AH = 86h: " (reason_indent columns), the meaning, then each part of
// the detail after part_separator while the line stays within reason_width columns; a part
// that does not fit goes on a line of its own, under the meaning.
constexpr size_t reason_width = 80;
constexpr size_t reason_indent = sizeof "AH = 86h: " - 1;
const char part_separator[] = "; ";
constexpr size_t separator_length = sizeof part_separator - 1;

// Short enough for the reason line to stay within reason_width.
const char zero_delay_detail[] = "0 s is never sent to it";

// The length of text up to its next part_separator or its end (a meaning holds none).
size_t part_length(const char *text)
{
    size_t length = 0;
    while (text[length] != '\0' &&
           !(text[length] == part_separator[0] && text[length + 1] == part_separator[1]))
        ++length;
    return length;
}

struct text_buffer {
    char text[console_message_limit];
    size_t used;
};

void append(text_buffer *out, const char *from, size_t length)
{
    while (length-- > 0 && out->used + 1 < sizeof out->text)
        out->text[out->used++] = *from++;
    out->text[out->used] = '\0';
}

// A new line, blank up to the column of the meaning.
void append_new_line(text_buffer *out)
{
    append(out, "\n", 1);
    for (size_t column = 0; column < reason_indent; ++column)
        append(out, " ", 1);
}

} // namespace

void print_reason(uint8_t code, const char *detail)
{
    const char *meaning = refusal_meaning(code);
    if (meaning == nullptr)
        meaning = "the BIOS refused the watchdog request (a code of its own)";
    text_buffer line = {};
    append(&line, meaning, part_length(meaning));
    size_t column = reason_indent + line.used;
    while (*detail != '\0') {
        size_t length = part_length(detail);
        if (column + separator_length + length <= reason_width) {
            append(&line, part_separator, separator_length);
            column += separator_length;
        } else {
            append_new_line(&line);
            column = reason_indent;
        }
        append(&line, detail, length);
        column += length;
        detail += length;
        if (*detail != '\0')
            detail += separator_length;
    }
    console_print("AH = %2.2Xh: %s\n", code, line.text);
}

const char *refusal_meaning(uint8_t code)
{
    for (const refusal_text &text : refusal_texts) {
        if (text.code == code)
            return text.meaning;
    }
    return nullptr;
}

void wait_for_second_turn()
{
    int32_t first;
    int32_t now;
    read_clock(&first);
    do {
        wait_for_clock();
        read_clock(&now);
    } while (now == first);
}

// WARNING: a mistake here restarts the machine at the wrong moment, or never. The request
// is issued exactly once; nothing may come between the start time and the interrupt.
bool arm_watchdog(int16_t delay_value, int32_t *start_time, register_block *request,
                  register_block *result)
{
    read_clock(start_time);
    request->ax = 0xC301; // AH = C3h watchdog time-out, AL = 01h enable
    request->bx = static_cast<uint16_t>(delay_value);
    // WARNING: what a BIOS does with BX = 0 is not defined: it may disarm, or restart the
    // machine at once. It is never sent, on any target.
    bool zero = delay_value == 0;
    if (zero) {
        *result = *request;
        result->ax = static_cast<uint16_t>(refusal_delay_rejected << 8 | 0x01);
        result->carry = 1;
    } else {
        call_interrupt(0x15, request, result);
    }

    bool armed = result->carry == 0;
    uint8_t code = static_cast<uint8_t>(result->ax >> 8);
    const char *detail = armed ? "" : zero ? zero_delay_detail : refusal_detail();
    record_arming(armed, code, detail);
    if (armed)
        return true;
    console_print("\nINT 15 function C3 01 failed CF = %x\n", result->carry);
    print_reason(code, detail);
    return false;
}
