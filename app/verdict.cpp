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
    // Works on a copy of the cursor: after a mismatch first_word tries its next word from the same
    // place.
    const char *at = *cursor;
    while (*word != '\0') {
        if (at == end || *at != *word)
            return false;
        ++at;
        ++word;
    }
    // The word must be whole: "ending" is not taken for "end".
    if (at != end && *at != ' ')
        return false;
    *cursor = at == end ? at : at + 1;
    return true;
}

// Takes a decimal number that ends at a blank or at end, and steps past that blank. On failure
// neither *cursor nor *value changes, so callers may pass a field of the record directly.
bool take_number(const char **cursor, const char *end, int32_t *value)
{
    const char *at = *cursor;
    bool negative = at != end && *at == '-';
    if (negative)
        ++at;
    // An empty field or a lone "-" is no number.
    if (at == end || !is_digit(*at))
        return false;
    // Gathered unsigned, because the magnitude of the lowest int32_t does not fit an int32_t. "-3"
    // gathers 3, and 0u - 3 converts back to -3.
    uint32_t number = 0;
    while (at != end && is_digit(*at))
        number = number * 10u + static_cast<uint32_t>(*at++ - '0');
    if (at != end && *at != ' ')
        return false;
    *value = static_cast<int32_t>(negative ? 0u - number : number);
    *cursor = at == end ? at : at + 1;
    return true;
}

// Takes two hex digits in either case, as record_arming writes the refusal code: "86" gives 8 * 16
// + 6 = 134. A blank after them is skipped, which leaves the cursor at the detail.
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

// Copies up to end or until capacity - 1 characters are out, and cuts the rest silently. The
// ending zero byte needs a capacity of at least 1.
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
// first_word casts an index into line_words to this type, so a new word goes at the same place in
// both lists. word_unknown stays last: its value is the number of words and the bound of the
// search.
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
        record->reports_card_reset = take_word(&at, end, "cardreset");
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
    // Without an id for this boot nothing can be said, and judge_record goes on as if the machine
    // had restarted.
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

// Why there is no verdict: the word of the verdict line and the sentence.
struct no_verdict_reason {
    const char *word;
    const char *sentence;
};
const no_verdict_reason no_record = {"no-record", "there is no record of a run here"};
const no_verdict_reason unreadable = {"unreadable", "the record cannot be read"};
const no_verdict_reason record_not_kept = {
    "lost", "the latest run of this boot could not keep its record:\nan older record "
            "cannot answer for it"};
const no_verdict_reason newer_format = {"newer-format",
                                        "the record was written by a newer kespa"};
const no_verdict_reason cut_in_header = {"cut", "the record was cut before the test began"};
const no_verdict_reason cut_before_arming = {
    "before-arming", "the machine restarted before the arming reached the record"};
const no_verdict_reason not_restarted = {
    "not-restarted", "the run did not end, and this machine has not restarted since:\n"
                     "kespa is still running, or it was killed"};
const no_verdict_reason later_boot = {
    "later-boot", "this boot began long after the run, and the watchdog does not\nsay it "
                  "restarted the machine: the restart that cut the run cannot be told"};

verdict no_verdict(const no_verdict_reason &reason)
{
    return {verdict_kind::none, 5, reason.word, reason.sentence, -1, -1, -1};
}

// ---- The rules of the verdict ---------------------------------------------------------------
// First what the record itself can tell, then how the run ended (refused, at its end, or cut
// by a restart), then, for a restart, whose it was and when it came.

// A boot later than this after the run's end is no evidence of when the restart came (the
// machine was off, or restarted again since): a server's firmware can take minutes before
// the kernel starts, not a quarter of an hour.
constexpr int32_t boot_after_run_limit = 900;

// What the record and this boot tell of the restart, in seconds after the start.
struct restart_bracket {
    int32_t from; // after the last second on the disk, and after the failure report there
    int32_t to;   // before this boot's first second; -1: the clock now reads earlier
    // How far the disk was behind the run when the last line was written, at least a
    // second; -1 where no commit of the countdown was seen to end (the disk's pace unknown).
    int32_t lag;
    // The latest the record allows: the next second's line would have been on the disk by
    // then (the commit under way when the last line was written, then its own, each within
    // lag); -1 where the lag is not known.
    int32_t record_latest;
};

restart_bracket bracket_of(const run_record &record, const boot_facts &boot)
{
    restart_bracket bracket = {0, -1, -1, -1};
    if (record.last_second > bracket.from)
        bracket.from = record.last_second;
    if (record.failed_at > bracket.from)
        bracket.from = record.failed_at;
    int32_t until_boot = second_of_run(boot.first_second, record.start);
    if (until_boot >= bracket.from)
        bracket.to = until_boot;
    // The last line says which second was on the disk when it was written.
    if (record.last_second >= 0 && record.synced >= 0) {
        int32_t lag = record.last_second - record.synced;
        bracket.lag = lag < 1 ? 1 : lag;
        bracket.record_latest = record.last_second + 2 * bracket.lag;
    }
    return bracket;
}

// What the record alone cannot tell; nullptr when it tells how the run ended.
const no_verdict_reason *record_cannot_tell(const run_record &record, const boot_facts &boot)
{
    if (record.format > record_format)
        return &newer_format;
    if (record.delay < 0 || !record.begun)
        return &cut_in_header;
    if (record.arming == 0)
        return nullptr; // refused: the arming's answer is all there is to tell
    if (record.arming < 0 || !record.started)
        return &cut_before_arming;
    if (record.end_at < 0 && same_boot(record, boot))
        return &not_restarted;
    return nullptr;
}

// A working watchdog never restarts the machine before the delay. The restart came before it
// where the record's pace puts the restart a second or more before the delay (a watchdog
// counting in coarse ticks may come a fraction early), or where this boot (on DOS and UEFI
// this program's start) began over a second before it.
bool cut_before_the_delay(const run_record &record, const restart_bracket &bracket)
{
    bool by_record = bracket.record_latest >= 0 && bracket.record_latest < record.delay;
    bool by_boot = bracket.to >= 0 && bracket.to + 1 < record.delay;
    return by_record || by_boot;
}

// The failure report went out, or its second was reached, before the restart.
bool reported_late(const run_record &record)
{
    return record.failed_at >= 0 || record.last_second >= record.delay + countdown_report_after;
}

// The driver tells its own restarts (WDIOF_CARDRESET among its options), and says this one
// was not its.
bool disowned_by_the_watchdog(const run_record &record, const boot_facts &boot)
{
    return boot.card_reset == 0 && (boot.reports_card_reset || record.reports_card_reset);
}

// Where the target knows when this boot began: it began so long after the run that the
// restart can have come at any time, unless the watchdog says the restart was its.
bool boot_long_after(const run_record &record, const boot_facts &boot,
                     const restart_bracket &bracket)
{
    return boot.first_second_is_boot && boot.card_reset != 1 &&
           bracket.to > record.delay + countdown_end_after + boot_after_run_limit;
}

// The restart's time as one number, in tenths of a second after the start: the middle of the
// bracket from the last second on the disk to the earliest of this boot's first second and
// that second plus the disk's lag (the next line, due a second later, most likely on the
// disk within a lag of it); the bracket's start where neither ends it.
int32_t restart_estimate(const restart_bracket &bracket)
{
    int32_t latest = bracket.to;
    int32_t by_record = bracket.lag < 0 ? -1 : bracket.from + bracket.lag;
    if (by_record >= 0 && (latest < 0 || by_record < latest))
        latest = by_record;
    if (latest < bracket.from)
        return bracket.from * 10;
    return (bracket.from + latest) * 5;
}

verdict restart_verdict(verdict_kind kind, int status, const char *sentence,
                        const restart_bracket &bracket)
{
    return {kind, status, "", sentence, bracket.from, bracket.to, restart_estimate(bracket)};
}

const char early_sentence[] = "the run was cut before the delay ran out: a power cut,\nthe "
                              "reset button, another watchdog or the program killed; not "
                              "this test's\nrestart";
const char disowned_early_sentence[] = "the watchdog says it did not restart the machine:\na "
                                       "power cut, the reset button or another watchdog cut "
                                       "the run; not this\ntest's restart";
const char disowned_late_sentence[] = "the watchdog reported WDT FAILED, and it says the "
                                      "restart after that\nwas not its own";

// A run that a restart ended: whose restart it was, and when it came.
verdict judge_restart(const run_record &record, const boot_facts &boot)
{
    restart_bracket bracket = bracket_of(record, boot);
    if (cut_before_the_delay(record, bracket))
        return restart_verdict(verdict_kind::early, 4, early_sentence, bracket);
    if (disowned_by_the_watchdog(record, boot)) {
        if (reported_late(record))
            return {verdict_kind::failed, 2, "", disowned_late_sentence, -1, -1, -1};
        return restart_verdict(verdict_kind::early, 4, disowned_early_sentence, bracket);
    }
    if (boot_long_after(record, boot, bracket))
        return no_verdict(later_boot);
    if (reported_late(record))
        return restart_verdict(verdict_kind::late, 4, "", bracket);
    return restart_verdict(verdict_kind::passed, 0, "", bracket);
}

// Reads and judges the record; record is the zeroed one when there is none.
verdict last_run(run_record *record, boot_facts *boot)
{
    *boot = {};
    read_boot_facts(boot);
    parse_record("", 0, record);
    long size = read_record(record_text, sizeof record_text);
    if (size == record_lost)
        return no_verdict(record_not_kept);
    if (size <= 0)
        return no_verdict(no_record);
    if (static_cast<size_t>(size) >= sizeof record_text ||
        !parse_record(record_text, static_cast<size_t>(size), record))
        return no_verdict(unreadable);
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

// Negative stands for not known, and the whole field is then left out rather than printed as -1.
void print_number_field(const char *name, int32_t value)
{
    char number[12];
    if (value >= 0)
        console_print(" %s=%s", name, decimal_text(value, number));
}

// The sentence: what the record says, in a technician's words. Each line within 79
// columns: an 80-column DOS screen breaks a longer one wherever it reaches the edge.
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
        console_print("RESTARTED EARLY: %s.\n", v.why);
        break;
    case verdict_kind::failed:
        if (v.why[0] != '\0')
            console_print("FAILED: %s.\n", v.why);
        else
            console_print("FAILED: the run reached its end: the watchdog did not restart the "
                          "machine.\n");
        return;
    case verdict_kind::refused:
        console_print("REFUSED: the watchdog was not armed.\n");
        print_reason(record.refusal_code, record.refusal_detail);
        return;
    case verdict_kind::none:
        console_print("NO VERDICT: %s.\n", v.why);
        if (v.why == record_not_kept.sentence && record_failure()[0] != '\0')
            console_print("%s\n", record_failure());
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
    else if (boot.card_reset == 0 && v.kind == verdict_kind::early)
        console_print("The watchdog's boot status does not say it restarted this machine.\n");
    else if (v.kind == verdict_kind::passed)
        console_print("Nothing here tells a power cut in the last seconds before the delay "
                      "from\nthe watchdog's restart.\n");
}

// The one line a lab's script reads, the same on every target.
void print_verdict_line(const run_record &record, const verdict &v, const boot_facts &boot)
{
    char from[12];
    char to[12];
    char whole[12];
    console_print("kespa-verdict %s", verdict_word(v.kind));
    print_number_field("delay", record.delay);
    if (record.started)
        console_print(" start=%s", record.start_text);
    if (restarted(v.kind)) {
        console_print(" restarted=%s..%s", decimal_text(v.restarted_from, from),
                      v.restarted_to >= 0 ? decimal_text(v.restarted_to, to) : "");
        decimal_text(v.restart_tenths / 10, whole);
        if (v.restart_tenths % 10 != 0)
            console_print(" restart=%s.%d", whole, static_cast<int16_t>(v.restart_tenths % 10));
        else
            console_print(" restart=%s", whole);
    }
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
    // These start at -1 because 0 is a real value for them: second 0 of the countdown, or arming 0
    // for refused.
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
        // A line without its line end is dropped even if it looks complete: "at 1" may be the
        // beginning of "at 12 9".
        const char *line_end = line;
        while (line_end != end && *line_end != '\n')
            ++line_end;
        if (line_end == end)
            break; // cut by the restart
        // A carriage return before the line end is not content; left in, it would make the last
        // number of the line fail to parse.
        const char *content_end = line_end;
        if (content_end != line && content_end[-1] == '\r')
            --content_end;
        // Format 0 means that the first line is still to come. It must be "kespa-record" with a
        // number above 0, or the text is rejected at once.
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
    if (const no_verdict_reason *reason = record_cannot_tell(record, boot))
        return no_verdict(*reason);
    if (record.arming == 0)
        return {verdict_kind::refused, 3, "", "", -1, -1, -1};
    if (record.end_at >= 0)
        return {verdict_kind::failed, 2, "", "", -1, -1, -1};
    return judge_restart(record, boot);
}

// True while a run cut by a restart has a verdict that is not yet marked as shown. A refused run
// counts too, unless its record has an "end" line, which means that it ran to its end. Nothing is
// marked here.
bool verdict_pending()
{
    run_record record;
    boot_facts boot;
    verdict v = last_run(&record, &boot);
    return (restarted(v.kind) || (v.kind == verdict_kind::refused && record.end_at < 0)) &&
           !record.shown;
}

// Prints the verdict of the last run and returns its status, which kespa_main passes on as the
// exit status. The record is only read, so asking again gives the answer anew.
int show_verdict()
{
    run_record record;
    boot_facts boot;
    verdict v = last_run(&record, &boot);
    // The cast is there because the console's formatter takes 16 bits only; record_run_begin
    // writes delays that fit.
    if (record.started)
        console_print("\nLast run:   %s, delay %d s\n", record.start_text,
                      static_cast<int16_t>(record.delay));
    if (record.watchdog[0] != '\0')
        console_print("Watchdog:   %s\n", record.watchdog);
    print_sentence(record, v, boot);
    print_verdict_line(record, v, boot);
    return v.status;
}

// The words are in lower case, as argument_is needs, so "/L" matches as well.
bool asks_for_verdict(const char *argument)
{
    return argument_is(argument, "/l") || argument_is(argument, "--last");
}
