/*
 * Answers each platform call from one shared scripted state instead of a machine, and records the
 * calls as events in the order they happen. A test calls reset, sets its scripts in current, then
 * starts the entry routine through run or run_list, whose calls come back into the functions here.
 * Simulated time moves only when a clock function steps it or a script changes it. The record
 * functions keep a text plus a snapshot per commit, so that the disk's content can lag behind what
 * was written.
 */
#include "fake_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "../app/kespa.h"
#include "../platform/portable/format.h"
#include "../platform/services.h"

namespace fake {

state current;

// The sum is made in seconds and then scaled, so at(0, 1, 0, 5) is (1797897600 + 60) * 1000 + 5 =
// 1797897660005.
int64_t at(int hour, int minute, int second, int millisecond)
{
    const int64_t day_2026_12_22 = 1'797'897'600; // seconds, 2026-12-22 00:00:00 UTC
    return (day_2026_12_22 + hour * 3600 + minute * 60 + second) * 1000 + millisecond;
}

void reset(int hour, int minute, int second, int millisecond)
{
    // Replacing the whole state also drops every script and the observer, so a test must set them
    // after this call.
    current = state{};
    current.now_ms = at(hour, minute, second, millisecond);
}

std::vector<std::string> prints()
{
    std::vector<std::string> texts;
    for (const event &e : current.events)
        if (e.kind == "print")
            texts.push_back(e.text);
    return texts;
}

outcome run_list(std::vector<std::string> list)
{
    // The pointers lead into the strings of the by-value list, which therefore must not grow or
    // change once they are taken.
    std::vector<char *> pointers;
    for (std::string &s : list)
        pointers.push_back(s.data());
    // The entry routine's list ends in a null pointer as for main, but the count passed below
    // leaves it out.
    pointers.push_back(nullptr);
    // Only terminated is turned into an outcome; runaway and restarted pass through to the test.
    try {
        return {kespa_main(static_cast<int>(list.size()), pointers.data()), false};
    } catch (const terminated &end) {
        return {end.status, true};
    }
}

int run(const std::vector<std::string> &arguments)
{
    std::vector<std::string> list = {"KESPA"};
    list.insert(list.end(), arguments.begin(), arguments.end());
    return run_list(list).status;
}

// The index of the latest commit on the disk, or -1.
long commit_on_disk()
{
    // With 3 commits and a lag of 1 the latest done is index 3 - 1 - 1 = 1, but a waited commit at
    // index 2 raises it to 2. With no commits both values are below 0 and the answer is -1.
    long count = static_cast<long>(current.committed.size());
    long done = count - 1 - static_cast<long>(current.commits_lag);
    return done > current.last_waited ? done : current.last_waited;
}

std::string record_on_disk()
{
    long done = commit_on_disk();
    return done >= 0 ? current.committed[static_cast<size_t>(done)] : std::string();
}

void happened(event e)
{
    // The observer comes first because the event is moved from when it is kept.
    if (current.observe)
        current.observe(e);
    if (current.keep_events)
        current.events.push_back(std::move(e));
}

} // namespace fake

using fake::current;

using fake::happened;

int console_print(const char *format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    size_t count = format_message(text, sizeof text, format, arguments);
    va_end(arguments);
    happened({"print", text});
    return static_cast<int>(count);
}

// Names of its own, so that a test sees the help take the target's.
const target_names program_names = {"FAKE", "/V", "FAKE.TXT"};

int run_command(const char *command)
{
    int result = current.command ? current.command(command) : -1;
    happened({"run", command});
    return result;
}

void read_clock(int32_t *destination)
{
    // The count rises before the test, so exactly read_limit readings succeed and the next one
    // throws.
    if (++current.reads > current.read_limit)
        throw fake::runaway{};
    // The step comes before the hook, and the restart check after both, so a jump made by
    // before_read can trigger the restart. A reading that throws stores nothing and leaves no
    // event.
    current.now_ms += current.step_ms;
    if (current.before_read)
        current.before_read(current);
    if (current.restart_ms >= 0 && current.now_ms >= current.restart_ms)
        throw fake::restarted{};
    if (current.clock_count) {
        *destination = current.clock_count(current);
    } else {
        // Going through uint32_t keeps the low 32 bits, so a count past the signed range wraps:
        // 2147483648 is stored as -2147483648.
        int64_t seconds = current.now_ms / 1000 + current.read_shift;
        *destination = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    }
    happened({"read_clock", std::to_string(*destination)});
}

char *time_of_day_text(char *buffer)
{
    // This moves the clock like read_clock does, but it neither counts towards read_limit nor
    // checks restart_ms.
    current.now_ms += current.step_ms;
    std::string text;
    if (current.time_text) {
        text = current.time_text(current);
    } else {
        int64_t of_day = (current.now_ms / 1000) % 86400;
        char utc[32];
        std::snprintf(utc, sizeof utc, "%02d:%02d:%02d", static_cast<int>(of_day / 3600 % 24),
                      static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
        text = utc;
    }
    // 9 bytes with the zero: the caller's buffer has 10.
    std::memcpy(buffer, text.c_str(), 9);
    happened({"time_of_day", text});
    return buffer;
}

void wait_for_clock()
{
    if (current.wait)
        current.wait(current);
    happened({"wait", ""});
}

void terminate(int status)
{
    // The event must be recorded before the throw, since nothing after it runs.
    happened({"terminate", std::to_string(status)});
    throw fake::terminated{status};
}

void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02X %04X %04X", interrupt_number, request->ax,
                  request->bx);
    // The request is copied before the result is written, so the recorded call stays intact even
    // if both pointers name the same block.
    current.interrupts.push_back({interrupt_number, *request});
    *result = current.interrupt_answer ? current.interrupt_answer(interrupt_number, *request)
                                       : current.answer;
    happened({"interrupt", text});
}

const char *refusal_detail()
{
    return current.detail.c_str();
}

void commit_console()
{
    happened({"commit", ""});
}

const char *record_failure()
{
    return current.lost_mark ? current.failure.c_str() : "";
}

bool begin_record()
{
    happened({"record_begin", ""});
    // A failed begin sets the mark and returns with the earlier record and its commits untouched.
    current.lost_mark = !current.record_writable;
    if (!current.record_writable)
        return false;
    current.record_exists = true;
    current.record.clear();
    current.commit_tags.clear();
    current.committed.clear();
    // This is an index into committed, so it has to be reset together with that list; a stale one
    // would point past its end.
    current.last_waited = -1;
    return true;
}

void write_record(const char *data, size_t length)
{
    // The event is recorded even when the medium takes no writes and the text below is dropped.
    happened({"record", std::string(data, length)});
    if (current.record_writable && current.record_exists)
        current.record.append(data, length);
}

void commit_record(int32_t tag, bool wait)
{
    happened({"record_commit", std::to_string(tag) + (wait ? " wait" : "")});
    // Tags and snapshots are pushed in pairs, so one index from commit_on_disk fits both lists.
    current.commit_tags.push_back(tag);
    current.committed.push_back(current.record);
    if (wait)
        current.last_waited = static_cast<long>(current.committed.size()) - 1;
}

int32_t record_committed_tag()
{
    long done = fake::commit_on_disk();
    return done >= 0 ? current.commit_tags[static_cast<size_t>(done)] : record_tag_none;
}

long read_record(char *buffer, size_t capacity)
{
    // The mark is tested first because a failed begin can leave record_exists true from an earlier
    // run.
    if (current.lost_mark)
        return record_lost;
    if (!current.record_exists)
        return record_absent;
    // A longer record is cut at capacity, and no zero byte is added; the caller has to use the
    // returned length.
    size_t count = current.record.size() < capacity ? current.record.size() : capacity;
    std::memcpy(buffer, current.record.data(), count);
    return static_cast<long>(count);
}

void mark_record_shown()
{
    happened({"record_shown", ""});
    // The line goes into the live text only; record_on_disk does not show it until another commit
    // takes a snapshot.
    if (current.record_exists && current.record_writable)
        current.record += "shown\n";
}

const char *watchdog_name()
{
    return current.watchdog.c_str();
}

char *date_text(char *buffer)
{
    // For 2026-12-22 days is 20809, which gives z 740277, era 5, doe 9792, yoe 26, doy 296 and mp
    // 9, hence day 22, month 12 and year 2026.
    int64_t days = current.now_ms / 1000 / 86400;
    // Civil date from days since 1970 (Howard Hinnant's algorithm).
    int64_t z = days + 719468;
    // The adjustment makes the division round down for negative z, which keeps doe within 0 to
    // 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // Years are counted from March here, so mp 10 and 11 are January and February and belong to
    // the next calendar year.
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The remainders change no date of the tests' clocks; they tell g++ the text fits.
    std::snprintf(buffer, 11, "%04u-%02u-%02u", static_cast<unsigned>(year % 10000),
                  static_cast<unsigned>(month % 100), static_cast<unsigned>(day % 100));
    return buffer;
}

void read_boot_facts(boot_facts *facts)
{
    *facts = current.boot;
}

const char *armed_watchdog_text()
{
    return current.armed_text.c_str();
}

bool stop_asked()
{
    // A negative stop_at_ms turns the stop off; the answer follows the clock and leaves no event.
    if (current.stop_at_ms >= 0 && current.now_ms >= current.stop_at_ms)
        return true;
    return false;
}
