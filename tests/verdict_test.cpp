// The run record as the run writes it, and the verdict read back from it after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "../app/kespa.h"
#include "fake_platform.h"

namespace {

// 2026-12-22 12:00:00 UTC, the fake clock's day.
const int32_t noon = static_cast<int32_t>(fake::at(12, 0, 0, 0) / 1000);

std::string header(int delay)
{
    return "kespa-record 1\ndelay " + std::to_string(delay) +
           "\nwatchdog BIOS INT 15h C3h\nboot before\nbegin " + std::to_string(noon - 1) +
           "\narmed\nstart " + std::to_string(noon) + " 2026-12-22T12:00:00\n";
}

// "at" lines from..to, each naming the second before as on the disk.
std::string seconds(int from, int to, int lag = 1)
{
    std::string text;
    for (int second = from; second <= to; ++second)
        text += "at " + std::to_string(second) + " " + std::to_string(second - lag) + "\n";
    return text;
}

boot_facts boot_after(int seconds_after_start, bool is_boot = true, const char *id = "after")
{
    boot_facts boot = {};
    boot.first_second = noon + seconds_after_start;
    boot.first_second_is_boot = is_boot;
    std::snprintf(boot.boot_id, sizeof boot.boot_id, "%s", id);
    boot.card_reset = -1;
    return boot;
}

// The verdict line of a /L run on the record, and its status.
struct shown {
    int status;
    std::string line;
    std::string all;
};

shown ask_verdict(const std::string *record, const boot_facts &boot,
                  const char *argument = "/L")
{
    fake::reset(12, 5, 0, 0);
    fake::current.record_exists = record != nullptr;
    if (record != nullptr)
        fake::current.record = *record;
    fake::current.boot = boot;
    shown result;
    result.status = fake::run({argument});
    for (const std::string &text : fake::prints())
        result.all += text;
    size_t at = result.all.find("kespa-verdict ");
    if (at != std::string::npos)
        result.line = result.all.substr(at, result.all.find('\n', at) - at);
    return result;
}

// Each field of the verdict line, by kind: a lab's pattern may rely on these and no others.
void expect_fields_of_kind(const std::string &line)
{
    struct kind_fields {
        const char *kind;
        std::vector<std::string> required;
        std::vector<std::string> allowed;
    };
    const kind_fields kinds[] = {
        {"passed", {"delay", "start", "restarted", "restart"}, {"cardreset"}},
        {"late", {"delay", "start", "restarted", "restart"}, {"failed", "cardreset"}},
        {"early", {"delay", "start", "restarted", "restart"}, {"cardreset"}},
        {"failed", {"delay", "start"}, {"end", "cardreset"}},
        {"refused", {"delay", "start", "reason"}, {}},
        {"none", {"why"}, {"delay", "start"}},
    };
    std::vector<std::string> words;
    for (size_t at = 0; at <= line.size();) {
        size_t next = line.find(' ', at);
        if (next == std::string::npos)
            next = line.size();
        words.push_back(line.substr(at, next - at));
        at = next + 1;
    }
    ASSERT_GE(words.size(), 2u) << line;
    ASSERT_EQ(words[0], "kespa-verdict");
    const kind_fields *kind = nullptr;
    for (const kind_fields &k : kinds)
        if (words[1] == k.kind)
            kind = &k;
    ASSERT_NE(kind, nullptr) << line;
    std::vector<std::string> names;
    for (size_t i = 2; i < words.size(); ++i) {
        std::string name = words[i].substr(0, words[i].find('='));
        names.push_back(name);
        bool known = std::count(kind->required.begin(), kind->required.end(), name) +
                         std::count(kind->allowed.begin(), kind->allowed.end(), name) >
                     0;
        EXPECT_TRUE(known) << name << " in " << line;
        if (name == "restart")
            EXPECT_TRUE(std::regex_match(words[i], std::regex("restart=[0-9]+(\\.[0-9])?")))
                << line;
    }
    for (const std::string &name : kind->required)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name << " in " << line;
}

// No line of the verdict's words (the verdict line is a lab's) wider than 79 columns: an
// 80-column DOS screen breaks a line that reaches its edge wherever it falls.
void expect_narrow_lines(const std::string &all)
{
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        if (all.compare(at, 14, "kespa-verdict ") != 0)
            EXPECT_LE(end - at, 79u) << all.substr(at, end - at);
        at = end + 1;
    }
}

TEST(verdict, rules_on_records_of_each_kind)
{
    struct verdict_case {
        const char *name;
        std::string record;
        boot_facts boot;
        int status;
        std::string line;
    };
    const std::string late_run = header(4) + seconds(0, 4) + "at 5 4\nfailed 5 4\n" +
                                 seconds(6, 7);
    boot_facts disowning = boot_after(14);
    disowning.card_reset = 0;
    disowning.reports_card_reset = true;
    const verdict_case cases[] = {
        {"passed", header(10) + seconds(0, 9), boot_after(14), 0,
         "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 restarted=9..14 restart=9.5"},
        // Slow commits: the last line on the disk says the start's commit was still under
        // way, so the record may be seconds behind: not early.
        {"passed, slow disk", header(4) + "at 0 -2\n", boot_after(5), 0,
         "kespa-verdict passed delay=4 start=2026-12-22T12:00:00 restarted=0..5 restart=2.5"},
        {"passed, clock set back since", header(10) + seconds(0, 10), boot_after(-3600), 0,
         "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 restarted=10.. restart=10.5"},
        {"passed, DOS (no boot known)", header(10) + seconds(0, 9), boot_after(300, false, ""),
         0, "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 restarted=9..300 restart=9.5"},
        {"early", header(10) + seconds(0, 2), boot_after(40, false, ""), 4,
         "kespa-verdict early delay=10 start=2026-12-22T12:00:00 restarted=2..40 restart=2.5"},
        {"early by the boot's start, slow disk", header(10) + "at 0 -2\n", boot_after(3), 4,
         "kespa-verdict early delay=10 start=2026-12-22T12:00:00 restarted=0..3 restart=1.5"},
        {"early, the watchdog disowns the restart", header(10) + seconds(0, 9), disowning, 4,
         "kespa-verdict early delay=10 start=2026-12-22T12:00:00 restarted=9..14 restart=9.5 "
         "cardreset=0"},
        {"late", late_run, boot_after(9), 4,
         "kespa-verdict late delay=4 start=2026-12-22T12:00:00 restarted=7..9 restart=7.5 "
         "failed=5"},
        {"late, the report not on the disk", header(4) + seconds(0, 5), boot_after(9), 4,
         "kespa-verdict late delay=4 start=2026-12-22T12:00:00 restarted=5..9 restart=5.5"},
        {"failed", late_run + seconds(8, 11) + "end 11 10\n", boot_after(-100), 2,
         "kespa-verdict failed delay=4 start=2026-12-22T12:00:00 end=11"},
        {"failed, and a restart the watchdog disowns", late_run, disowning, 2,
         "kespa-verdict failed delay=4 start=2026-12-22T12:00:00 cardreset=0"},
        {"refused",
         "kespa-record 1\ndelay 3\nwatchdog BIOS INT 15h C3h\nbegin 5\nrefused 86 \nstart " +
             std::to_string(noon) + " 2026-12-22T12:00:00\n" + seconds(0, 3),
         boot_after(9), 3, "kespa-verdict refused delay=3 start=2026-12-22T12:00:00 reason=86"},
        {"torn last line", header(10) + seconds(0, 8) + "at 9 8", boot_after(14), 0,
         "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 restarted=8..14 restart=8.5"},
        {"zeros after the end (a FAT file's size ahead of its data)",
         header(10) + seconds(0, 9) + std::string(64, '\0') + "end 17 16\n", boot_after(14), 0,
         "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 restarted=9..14 restart=9.5"},
        {"CR LF line ends", "kespa-record 1\r\ndelay 2\r\nbegin 1\r\narmed\r\nstart " +
                                std::to_string(noon) + " 2026-12-22T12:00:00\r\nat 1 0\r\n",
         boot_after(4), 0,
         "kespa-verdict passed delay=2 start=2026-12-22T12:00:00 restarted=1..4 restart=1.5"},
        {"same boot, no end", header(10) + seconds(0, 3), boot_after(-50, true, "before"), 5,
         "kespa-verdict none delay=10 start=2026-12-22T12:00:00 why=not-restarted"},
        {"a boot hours after the run", header(10) + seconds(0, 9), boot_after(4 * 3600), 5,
         "kespa-verdict none delay=10 start=2026-12-22T12:00:00 why=later-boot"},
        {"cut before the arming", "kespa-record 1\ndelay 10\nwatchdog x\nbegin 7\n",
         boot_after(14), 5, "kespa-verdict none delay=10 why=before-arming"},
        {"cut in the header", "kespa-record 1\ndelay 10\n", boot_after(14), 5,
         "kespa-verdict none delay=10 why=cut"},
        {"newer format", "kespa-record 2\ndelay 10\nbegin 1\narmed\n", boot_after(14), 5,
         "kespa-verdict none delay=10 why=newer-format"},
        {"no record of this program", "hello\nworld\n", boot_after(14), 5,
         "kespa-verdict none why=unreadable"},
        {"4 KiB and more", header(10) + std::string(4096, 'x') + "\n", boot_after(14), 5,
         "kespa-verdict none why=unreadable"},
        // A full disk leaves the file and nothing in it.
        {"empty", "", boot_after(14), 5, "kespa-verdict none why=no-record"},
    };
    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.name);
        shown result = ask_verdict(&c.record, c.boot);
        EXPECT_EQ(result.status, c.status) << result.all;
        EXPECT_EQ(result.line, c.line) << result.all;
        expect_fields_of_kind(result.line);
        expect_narrow_lines(result.all);
        EXPECT_EQ(result.all.find("?."), std::string::npos) << result.all;
    }

    shown none = ask_verdict(nullptr, boot_after(14));
    EXPECT_EQ(none.status, 5);
    EXPECT_EQ(none.line, "kespa-verdict none why=no-record");
}

// Each rule's bound, on both sides of it, for a 10 s delay.
TEST(verdict, each_rule_holds_up_to_its_bound_and_no_further)
{
    // "at" lines 0..last, each written while second - lag was the latest on the disk.
    auto run_until = [](int last, int lag) { return header(10) + seconds(0, last, lag); };
    auto with_card = [](boot_facts boot, int card_reset, bool reports) {
        boot.card_reset = card_reset;
        boot.reports_card_reset = reports;
        return boot;
    };
    const std::string unpaced = header(10) + "at 0 -2\n"; // no commit of the count seen
    const std::string armed_reporting = "kespa-record 1\ndelay 10\nbegin 1\narmed cardreset\nstart " +
                                        std::to_string(noon) + " 2026-12-22T12:00:00\n" +
                                        seconds(0, 9);
    struct bound_case {
        const char *name;
        std::string record;
        boot_facts boot;
        const char *word;
    };
    const bound_case cases[] = {
        // The record's pace: the next line would be on the disk within two lags.
        {"record: 7 s on the disk, lag 1", run_until(7, 1), boot_after(14), "early"},
        {"record: 8 s on the disk, lag 1", run_until(8, 1), boot_after(14), "passed"},
        {"record: 5 s on the disk, lag 2", run_until(5, 2), boot_after(14), "early"},
        {"record: 6 s on the disk, lag 2", run_until(6, 2), boot_after(14), "passed"},
        {"record: 7 s, no commit of the count seen", header(10) + "at 7 -1\n", boot_after(14),
         "passed"},
        // The boot's (DOS, UEFI: the program's) first second against the delay.
        {"boot 8 s after the start", unpaced, boot_after(8), "early"},
        {"boot 9 s after the start", unpaced, boot_after(9), "passed"},
        {"program started 8 s after the start", unpaced, boot_after(8, false, ""), "early"},
        {"program started 9 s after the start", unpaced, boot_after(9, false, ""), "passed"},
        // The failure report's second.
        {"10 s on the disk", run_until(10, 1), boot_after(14), "passed"},
        {"11 s on the disk", run_until(11, 1), boot_after(14), "late"},
        // A boot long after the run: 10 + 7 + 900 s.
        {"boot 917 s after the start", run_until(9, 1), boot_after(917), "passed"},
        {"boot 918 s after the start", run_until(9, 1), boot_after(918), "none"},
        {"boot 918 s after, the watchdog's restart", run_until(9, 1),
         with_card(boot_after(918), 1, true), "passed"},
        {"program started 918 s after (no boot known)", run_until(9, 1),
         boot_after(918, false, ""), "passed"},
        // The clock set between the run and the boot.
        {"clock set back an hour", run_until(9, 1), boot_after(-3600), "passed"},
        {"clock set forward an hour", run_until(9, 1), boot_after(3614), "none"},
        {"clock set forward an hour, no boot known", run_until(9, 1),
         boot_after(3614, false, ""), "passed"},
        // The watchdog's own word on the restart.
        {"boot status 0, the driver tells its restarts", run_until(9, 1),
         with_card(boot_after(14), 0, true), "early"},
        {"boot status 0, the driver tells none", run_until(9, 1),
         with_card(boot_after(14), 0, false), "passed"},
        {"boot status 0, the armed driver told its restarts", armed_reporting,
         with_card(boot_after(14), 0, false), "early"},
        {"boot status 1", armed_reporting, with_card(boot_after(14), 1, true), "passed"},
        {"boot status unknown", armed_reporting, with_card(boot_after(14), -1, false),
         "passed"},
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.name);
        shown result = ask_verdict(&c.record, c.boot);
        EXPECT_EQ(result.line.substr(0, result.line.find(' ', 14)),
                  std::string("kespa-verdict ") + c.word)
            << result.all;
        expect_fields_of_kind(result.line);
        expect_narrow_lines(result.all);
    }
}

// The words a technician reads, and what the verdict command never does: clear the screen,
// arm the watchdog, or touch the record.
TEST(verdict, the_command_tells_in_words_and_touches_nothing)
{
    const std::string record = header(10) + seconds(0, 9);
    boot_facts boot = boot_after(14);
    boot.card_reset = 1;
    for (const char *spelling : {"/L", "/l", "--last", "--LAST"}) {
        SCOPED_TRACE(spelling);
        shown result = ask_verdict(&record, boot, spelling);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.all, "\nLast run:   2026-12-22T12:00:00, delay 10 s\n"
                              "Watchdog:   BIOS INT 15h C3h\n"
                              "PASSED: the watchdog restarted the machine when the delay ran "
                              "out.\n"
                              "The restart came between 9 and 14 s after the start.\n"
                              "The watchdog says it restarted this machine.\n"
                              "kespa-verdict passed delay=10 start=2026-12-22T12:00:00 "
                              "restarted=9..14 restart=9.5 cardreset=1\n");
        EXPECT_TRUE(fake::current.interrupts.empty());
        EXPECT_EQ(fake::current.record, record);
        for (const fake::event &e : fake::current.events) {
            EXPECT_NE(e.kind, "run");
            EXPECT_NE(e.kind, "record_begin");
        }
    }
    for (const char *not_it : {"/LL", "-l", "--las", "L"}) {
        SCOPED_TRACE(not_it);
        fake::reset(12, 0, 0, 0);
        fake::run({not_it});
        EXPECT_EQ(fake::current.interrupts.size(), 0u) << "a 0 s test, refused";
        EXPECT_TRUE(fake::current.record_exists) << "a test ran";
    }
}

// A whole run written to the record and a restart at a given moment, then the verdict from
// what the record's disk held: the restart where the delay puts it passes, one seconds
// before it is early, one after the failure report late, also when the disk's commits lag.
TEST(verdict, a_run_cut_by_a_restart_is_judged_by_what_reached_the_disk)
{
    struct restart_case {
        int restart_ms; // after the start of the count
        size_t commits_lag;
        const char *word;
        int status;
    };
    const restart_case cases[] = {
        {10'050, 0, "passed", 0}, {10'050, 2, "passed", 0}, {10'050, 4, "passed", 0},
        {9'500, 0, "passed", 0},  {2'300, 0, "early", 4},   {2'300, 1, "early", 4},
        {12'500, 0, "late", 4},   {14'000, 1, "late", 4},
    };
    for (const restart_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.restart_ms) + " ms, lag " + std::to_string(c.commits_lag));
        fake::reset(11, 59, 59, 500);
        fake::current.step_ms = 50;
        fake::current.commits_lag = c.commits_lag;
        std::snprintf(fake::current.boot.boot_id, sizeof fake::current.boot.boot_id, "one");
        fake::current.restart_ms = fake::at(12, 0, 0, 0) + c.restart_ms;
        EXPECT_THROW(fake::run({"10"}), fake::restarted);
        std::string disk = fake::record_on_disk();
        boot_facts boot = boot_after(c.restart_ms / 1000 + 2);
        shown result = ask_verdict(&disk, boot);
        EXPECT_EQ(result.status, c.status) << disk;
        EXPECT_EQ(result.line.substr(0, result.line.find(' ', 14)),
                  std::string("kespa-verdict ") + c.word)
            << disk;
    }
}

// The record's order: the delay and the watchdog committed, waiting, before the wait for
// the start; between the start time and the interrupt nothing; each second once; the end
// committed, waiting.
TEST(record, written_in_the_order_of_the_run)
{
    fake::reset(11, 59, 59, 0);
    fake::current.step_ms = 100;
    fake::current.answer.carry = 1;
    fake::current.answer.ax = 0x8600;
    EXPECT_EQ(fake::run({"1"}), 3);

    std::string expected = "kespa-record 1\ndelay 1\nwatchdog BIOS INT 15h C3h\nbegin " +
                           std::to_string(noon - 1) + "\nrefused 86 \nstart " +
                           std::to_string(noon) + " 2026-12-22T12:00:00\nat 0 -1\n";
    for (int second = 1; second <= 2; ++second)
        expected += "at " + std::to_string(second) + " " + std::to_string(second - 1) + "\n";
    expected += "failed 2 2\n";
    for (int second = 3; second <= 8; ++second)
        expected += "at " + std::to_string(second) + " " + std::to_string(second - 1) + "\n";
    expected += "end 8 8\n";
    EXPECT_EQ(fake::current.record, expected);

    std::vector<std::string> steps;
    for (const fake::event &e : fake::current.events) {
        if (e.kind == "record_commit" || e.kind == "interrupt" || e.kind == "record_begin")
            steps.push_back(e.kind + " " + e.text);
        if (e.kind == "read_clock" && !steps.empty() && steps.back() != "read_clock")
            steps.push_back("read_clock");
    }
    std::vector<std::string> head(steps.begin(), steps.begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"record_begin ", "read_clock",
                                              "record_commit -2 wait", "read_clock",
                                              "interrupt 15 C301 0001", "record_commit -1",
                                              "read_clock"}));
    EXPECT_EQ(steps.back(), "record_commit 8 wait");
}

// A medium that takes no writes: the run says so on the line before the start time and runs
// on as any other; the verdict after it is none, never an older run's.
TEST(record, a_run_that_cannot_keep_its_record_says_so_and_no_older_record_answers)
{
    std::vector<std::string> runs[2];
    int statuses[2];
    for (bool writable : {true, false}) {
        fake::reset(11, 59, 59, 500);
        fake::current.step_ms = 100;
        fake::current.record_writable = writable;
        fake::current.record_exists = true;
        fake::current.record = header(10) + seconds(0, 9); // an older run that passed
        statuses[writable] = fake::run({"2"});
        runs[writable] = fake::prints();
        if (writable)
            continue;
        EXPECT_EQ(fake::current.record, header(10) + seconds(0, 9));
        EXPECT_EQ(fake::run({"/L"}), 5);
        std::string all;
        for (const std::string &text : fake::prints())
            all += text;
        EXPECT_NE(all.find("NO VERDICT: the latest run of this boot could not keep its "
                           "record:\nan older record cannot answer for it.\n"
                           "FAKE:\\LASTRUN.TXT: the disk is write-protected\n"
                           "kespa-verdict none why=lost\n"),
                  std::string::npos)
            << all;
    }
    EXPECT_EQ(statuses[0], statuses[1]);
    std::vector<std::string> expected = runs[1];
    auto notice = std::find(expected.begin(), expected.end(), "\nSystem will REBOOT in 02 seconds");
    ASSERT_NE(notice, expected.end());
    expected.insert(notice + 1, "\nNo record of this run: FAKE:\\LASTRUN.TXT: the disk is "
                                "write-protected");
    EXPECT_EQ(runs[0], expected);

    // The mark lasts until a run keeps its record again.
    fake::current.record_writable = true;
    EXPECT_EQ(fake::run({"2"}), 2);
    EXPECT_EQ(fake::run({"/L"}), 2) << "the new run's own record answers";
    std::string all;
    for (const std::string &text : fake::prints())
        all += text;
    EXPECT_EQ(all.compare(all.rfind("kespa-verdict "), 21, "kespa-verdict failed "), 0) << all;
}

} // namespace

namespace {

// A stop asked during the countdown: told once, with the restart's time, while it is still
// due; the run then ends at the failure report, never before it; after the report, or in a
// refused run, at once and silently.
TEST(countdown, a_stop_asked_ends_the_run_no_sooner_than_the_restart_is_due)
{
    struct stop_case {
        const char *name;
        int stop_ms;      // after 12:00:00.000, the start
        uint16_t carry;   // the arming refused
        const char *told; // the stop line, or nullptr
        int ends_at;      // the second of the last reading
        int status;
    };
    const stop_case cases[] = {
        {"armed, in the tickling phase", 3'500, 0,
         "\nStop asked: the watchdog stays armed until its restart is due at 12:00:10.\n", 11, 2},
        {"armed, after the failure report", 13'500, 0, nullptr, 13, 2},
        {"refused", 3'500, 1, nullptr, 3, 3},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset(11, 59, 59, 0);
        fake::current.step_ms = 100;
        fake::current.answer.carry = c.carry;
        fake::current.answer.ax = c.carry ? 0x8600 : 0;
        fake::current.stop_at_ms = fake::at(12, 0, 0, 0) + c.stop_ms;
        EXPECT_EQ(fake::run({"10"}), c.status);
        std::vector<std::string> texts = fake::prints();
        size_t told = 0;
        for (const std::string &text : texts)
            told += text.rfind("\nStop asked", 0) == 0;
        EXPECT_EQ(told, c.told != nullptr ? 1u : 0u);
        if (c.told != nullptr) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), c.told), texts.end());
        }
        bool waited = std::find(texts.begin(), texts.end(), "Waiting 5 more seconds:\n") !=
                      texts.end();
        EXPECT_EQ(waited, c.stop_ms > 11'000) << "the waiting phase after a stop";
        std::string end = "\nend " + std::to_string(c.ends_at) + " ";
        EXPECT_NE(fake::current.record.find(end), std::string::npos) << fake::current.record;
        EXPECT_EQ(fake::current.record.find("\nfailed ") != std::string::npos, c.carry == 0 ||
                                                                                 c.stop_ms > 11'000)
            << fake::current.record;
    }
}

} // namespace
