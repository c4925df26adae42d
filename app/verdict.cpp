#include "kespa.h"

namespace {

// Big enough for the longest record a run writes: its header and a line for each of the
// 263 seconds of a 255 s run.
char record_text[4096];

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The text between *cursor and end starts with word and then a blank or the end; *cursor
// is then past it and the blank.
bool take_word(const char **cursor, const char *end, const char *word)
{
    const char *at = *cursor;
    while (*word != '\0') {
        if (at == end || *at != *word)
            return false;
        ++at;
        ++word;
    }
    if (at != end && *at != ' ')
        return false;
    *cursor = at == end ? at : at + 1;
    return true;
}

bool take_number(const char **cursor, const char *end, int32_t *value)
{
    const char *at = *cursor;
    bool negative = at != end && *at == '-';
    if (negative)
        ++at;
    if (at == end || !is_digit(*at))
        return false;
    uint32_t number = 0;
    while (at != end && is_digit(*at))
        number = number * 10u + static_cast<uint32_t>(*at++ - '0');
    if (at != end && *at != ' ')
        return false;
    *value = static_cast<int32_t>(negative ? 0u - number : number);
    *cursor = at == end ? at : at + 1;
    return true;
}

bool take_hex_byte(const char **cursor, const char *end, uint8_t *value)
{
    unsigned number = 0;
    const char *at = *cursor;
    for (int i = 0; i < 2; ++i, ++at) {
        if (at == end)
            return false;
        char c = lower_case(*at);
        if (!is_digit(c) && !(c >= 'a' && c <= 'f'))
            return false;
        number = number * 16u + static_cast<unsigned>(is_digit(c) ? c - '0' : c - 'a' + 10);
    }
    *value = static_cast<uint8_t>(number);
    *cursor = at != end && *at == ' ' ? at + 1 : at;
    return true;
}

void copy_text(const char *from, const char *end, char *out, size_t capacity)
{
    size_t used = 0;
    while (from != end && used + 1 < capacity)
        out[used++] = *from++;
    out[used] = '\0';
}

// The first word of each line of a record, in the order of line_word.
const char *const line_words[] = {"kespa-record", "delay", "watchdog", "boot", "begin", "armed",
                                  "refused", "start", "at", "failed", "end", "shown"};
enum line_word { word_format, word_delay, word_watchdog, word_boot, word_begin, word_armed,
                 word_refused, word_start, word_at, word_failed, word_end, word_shown,
                 word_unknown };

// The line's first word (word_unknown for none of ours), with *cursor past it.
line_word first_word(const char **cursor, const char *end)
{
    int word = 0;
    while (word < word_unknown && !take_word(cursor, end, line_words[word]))
        ++word;
    return static_cast<line_word>(word);
}

void parse_line(const char *at, const char *end, run_record *record)
{
    int32_t number;
    int32_t synced;
    switch (first_word(&at, end)) {
    case word_delay:
        if (take_number(&at, end, &number))
            record->delay = number;
        break;
    case word_watchdog:
        copy_text(at, end, record->watchdog, sizeof record->watchdog);
        break;
    case word_boot:
        copy_text(at, end, record->boot_id, sizeof record->boot_id);
        break;
    case word_begin:
        record->begun = true;
        break;
    case word_armed:
        record->arming = 1;
        break;
    case word_refused:
        if (take_hex_byte(&at, end, &record->refusal_code)) {
            record->arming = 0;
            copy_text(at, end, record->refusal_detail, sizeof record->refusal_detail);
        }
        break;
    case word_start:
        if (take_number(&at, end, &record->start)) {
            record->started = true;
            copy_text(at, end, record->start_text, sizeof record->start_text);
        }
        break;
    case word_at:
        if (take_number(&at, end, &number) && number > record->last_second &&
            take_number(&at, end, &synced)) {
            record->last_second = number;
            record->synced = synced;
        }
        break;
    case word_failed:
        if (take_number(&at, end, &number))
            record->failed_at = number;
        break;
    case word_end:
        if (take_number(&at, end, &number))
            record->end_at = number;
        break;
    case word_shown:
        record->shown = true;
        break;
    case word_format:
    case word_unknown:
        break;
    }
}

bool same_boot(const run_record &record, const boot_facts &boot)
{
    if (boot.boot_id[0] == '\0')
        return false;
    for (size_t i = 0; i < sizeof boot.boot_id; ++i) {
        if (record.boot_id[i] != boot.boot_id[i])
            return false;
        if (boot.boot_id[i] == '\0')
            return true;
    }
    return true;
}

// The kinds for which the record tells of a restart that ended the run.
bool restarted(verdict_kind kind)
{
    return kind == verdict_kind::passed || kind == verdict_kind::late ||
           kind == verdict_kind::early;
}

verdict no_verdict(const char *why_word, const char *why)
{
    return {verdict_kind::none, 5, why_word, why, -1, -1};
}

// Reads and judges the record; record is the zeroed one when there is none.
verdict last_run(run_record *record, boot_facts *boot)
{
    *boot = {};
    read_boot_facts(boot);
    long size = read_record(record_text, sizeof record_text);
    if (size < 0) {
        parse_record("", 0, record);
        return no_verdict("no-record", "there is no record of a run here");
    }
    if (static_cast<size_t>(size) >= sizeof record_text ||
        !parse_record(record_text, static_cast<size_t>(size), record))
        return no_verdict("unreadable", "the record cannot be read");
    return judge_record(*record, *boot);
}

const char *verdict_word(verdict_kind kind)
{
    switch (kind) {
    case verdict_kind::passed:
        return "passed";
    case verdict_kind::late:
        return "late";
    case verdict_kind::early:
        return "early";
    case verdict_kind::failed:
        return "failed";
    case verdict_kind::refused:
        return "refused";
    case verdict_kind::none:
        break;
    }
    return "none";
}

void print_number_field(const char *name, int32_t value)
{
    char number[12];
    if (value >= 0)
        console_print(" %s=%s", name, decimal_text(value, number));
}

// The sentence: what the record says, in a technician's words.
void print_sentence(const run_record &record, const verdict &v, const boot_facts &boot)
{
    char from[12];
    char to[12];
    switch (v.kind) {
    case verdict_kind::passed:
        console_print("PASSED: the watchdog restarted the machine when the delay ran out.\n");
        break;
    case verdict_kind::late:
        console_print("RESTARTED LATE: the watchdog reported WDT FAILED, and the machine "
                      "restarted\nafter that: it works, but later than the delay asked for.\n");
        break;
    case verdict_kind::early:
        console_print("RESTARTED EARLY: the run was cut before the delay ran out: a power cut, the "
                      "reset\nbutton, another watchdog or the program killed; not this test's "
                      "restart.\n");
        break;
    case verdict_kind::failed:
        console_print("FAILED: the run reached its end: the watchdog did not restart the "
                      "machine.\n");
        return;
    case verdict_kind::refused:
        console_print("REFUSED: the watchdog was not armed.\n");
        print_reason(record.refusal_code, record.refusal_detail);
        return;
    case verdict_kind::none:
        console_print("NO VERDICT: %s.\n", v.why);
        return;
    }
    decimal_text(v.restarted_from, from);
    if (v.restarted_to >= 0)
        console_print("The restart came between %s and %s s after the start.\n", from,
                      decimal_text(v.restarted_to, to));
    else
        console_print("The restart came %s s or more after the start (the clock now reads "
                      "earlier).\n", from);
    if (boot.card_reset == 1)
        console_print("The watchdog says it restarted this machine.\n");
    else if (boot.card_reset == 0)
        console_print("The watchdog's boot status does not say it restarted this machine.\n");
}

// The one line a lab's script reads, the same on every target.
void print_verdict_line(const run_record &record, const verdict &v, const boot_facts &boot)
{
    char from[12];
    char to[12];
    console_print("kespa-verdict %s", verdict_word(v.kind));
    print_number_field("delay", record.delay);
    if (record.started)
        console_print(" start=%s", record.start_text);
    if (restarted(v.kind))
        console_print(" restarted=%s..%s", decimal_text(v.restarted_from, from),
                      v.restarted_to >= 0 ? decimal_text(v.restarted_to, to) : "");
    if (v.kind == verdict_kind::late)
        print_number_field("failed", record.failed_at);
    if (v.kind == verdict_kind::failed)
        print_number_field("end", record.end_at);
    if (v.kind == verdict_kind::refused)
        console_print(" reason=%2.2X", record.refusal_code);
    if (v.kind != verdict_kind::none && v.kind != verdict_kind::refused)
        print_number_field("cardreset", boot.card_reset);
    if (v.kind == verdict_kind::none)
        console_print(" why=%s", v.why_word);
    console_print("\n");
}

} // namespace

bool parse_record(const char *text, size_t length, run_record *record)
{
    *record = {};
    record->delay = -1;
    record->arming = -1;
    record->last_second = -1;
    record->synced = record_tag_none;
    record->failed_at = -1;
    record->end_at = -1;
    const char *end = text;
    while (end != text + length && *end != '\0')
        ++end;
    const char *line = text;
    for (;;) {
        const char *line_end = line;
        while (line_end != end && *line_end != '\n')
            ++line_end;
        if (line_end == end)
            break; // cut by the restart
        const char *content_end = line_end;
        if (content_end != line && content_end[-1] == '\r')
            --content_end;
        if (record->format == 0) {
            const char *at = line;
            if (first_word(&at, content_end) != word_format ||
                !take_number(&at, content_end, &record->format) || record->format <= 0)
                return false;
        } else {
            parse_line(line, content_end, record);
        }
        line = line_end + 1;
    }
    return record->format > 0;
}

verdict judge_record(const run_record &record, const boot_facts &boot)
{
    if (record.format > record_format)
        return no_verdict("newer-format", "the record was written by a newer kespa");
    if (record.delay < 0 || !record.begun)
        return no_verdict("cut", "the record was cut before the test began");
    if (record.arming == 0)
        return {verdict_kind::refused, 3, "", "", -1, -1};
    if (record.arming < 0 || !record.started)
        return no_verdict("before-arming",
                          "the machine restarted before the arming reached the record");
    if (record.end_at >= 0)
        return {verdict_kind::failed, 2, "", "", -1, -1};
    if (same_boot(record, boot))
        return no_verdict("not-restarted", "the run did not end, and this machine has not "
                                           "restarted since: is kespa still running, or "
                                           "was it killed?");

    verdict v = {verdict_kind::passed, 0, "", "", 0, -1};
    int32_t last = record.last_second;
    if (last > v.restarted_from)
        v.restarted_from = last;
    if (record.failed_at > v.restarted_from)
        v.restarted_from = record.failed_at;
    int32_t until_boot = second_of_run(boot.first_second, record.start);
    if (until_boot >= v.restarted_from)
        v.restarted_to = until_boot;

    if (record.failed_at >= 0 || last >= record.delay + countdown_report_after) {
        v.kind = verdict_kind::late;
        v.status = 4;
        return v;
    }
    // The part of the record on the disk may be behind the run by about as long as its
    // commits took: the commit under way when that line was written, and the next one. A
    // restart is early only where even that leaves it clearly before the delay, and only
    // where a commit of the countdown had been seen to end: before that, how slow the disk
    // is cannot be told (a journalled disk at 2 KiB/s had only "at 1 -2" on it at a pass).
    bool early = false;
    if (last >= 0 && record.synced >= 0) {
        int32_t lag = last - record.synced;
        if (lag < 1)
            lag = 1;
        early = last + 2 * lag + 1 < record.delay;
    }
    // A boot's first second is after the restart, however slow the record's disk.
    if (boot.first_second_is_boot && v.restarted_to >= 0 && v.restarted_to + 1 < record.delay)
        early = true;
    if (early) {
        v.kind = verdict_kind::early;
        v.status = 4;
    }
    return v;
}

bool verdict_pending()
{
    run_record record;
    boot_facts boot;
    verdict v = last_run(&record, &boot);
    return (restarted(v.kind) || (v.kind == verdict_kind::refused && record.end_at < 0)) &&
           !record.shown;
}

int show_verdict()
{
    run_record record;
    boot_facts boot;
    verdict v = last_run(&record, &boot);
    if (record.started)
        console_print("\nLast run:   %s, delay %d s\n", record.start_text,
                      static_cast<int16_t>(record.delay));
    if (record.watchdog[0] != '\0')
        console_print("Watchdog:   %s\n", record.watchdog);
    print_sentence(record, v, boot);
    print_verdict_line(record, v, boot);
    return v.status;
}

bool asks_for_verdict(const char *argument)
{
    return argument_is(argument, "/l") || argument_is(argument, "--last");
}
