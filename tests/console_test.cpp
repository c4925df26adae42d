// The shared console against scripted output primitives: what reaches standard output, in
// which writes, and when it is committed to the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/services.h"

namespace {

struct output_state {
    bool device = false;
    bool crlf = true;               // the target's line end: CR LF (DOS, UEFI) or LF (Linux)
    int failures_left = 0;          // writes that fail before the next one succeeds
    std::vector<std::string> calls; // "w:<bytes>" per write, "commit" per commit
};

output_state output;

std::string writes_and_commits()
{
    std::string all;
    for (const std::string &call : output.calls)
        all += call + "|";
    return all;
}

} // namespace

bool standard_output_is_device()
{
    return output.device;
}

bool line_end_takes_cr()
{
    return output.crlf;
}

int write_standard_output(const char *data, size_t length)
{
    if (output.failures_left > 0) {
        --output.failures_left;
        output.calls.push_back("fail");
        return -1;
    }
    output.calls.push_back("w:" + std::string(data, length));
    return 0;
}

void commit_standard_output()
{
    output.calls.push_back("commit");
}

// The console keeps its state for the whole run, as the program does; each test begins with
// a message unlike any other, so that no earlier test's last line is repeated.
class console : public testing::Test {
protected:
    void SetUp() override
    {
        output.calls.clear();
        output.failures_left = 0;
        console_print("%s", "-- fresh --\n");
        output.calls.clear();
    }
};

TEST_F(console, a_repeated_clock_line_is_written_once_other_messages_every_time)
{
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), 22);
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), 22) << "a skipped line still counts";
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:01"), 22);
    console_print("%s", "same\n");
    console_print("%s", "same\n");
    console_print("%s", "x\r");
    console_print("%s", "y\r");
    console_print("%s", "x\r");
    console_print("%s", "\r");
    console_print("%s", "\r");
    console_print("%s", "");
    console_print("%s", "");
    EXPECT_EQ(writes_and_commits(),
              "w:Tickling WDT 12:00:00\r|commit|w:Tickling WDT 12:00:01\r|commit|"
              "w:same\r\n|w:same\r\n|w:x\r|commit|w:y\r|commit|w:x\r|commit|w:\r|commit|w:|w:|");
}

TEST_F(console, line_ends_go_out_as_the_target_ends_a_line_in_one_write_per_message)
{
    struct line_end_case {
        bool crlf;
        const char *expected;
    };
    const line_end_case cases[] = {
        {true, "w:\r\nStart Time   12:00:00\r\n\r\n|w:a\rb\r\n|"}, // DOS, UEFI
        {false, "w:\nStart Time   12:00:00\n\n|w:a\rb\n|"},           // Linux
    };
    for (const line_end_case &c : cases) {
        SCOPED_TRACE(c.crlf ? "CR LF" : "LF");
        output.crlf = c.crlf;
        output.calls.clear();
        EXPECT_EQ(console_print("\n%s\n\n", "Start Time   12:00:00"), 24);
        EXPECT_EQ(console_print("%s", "a\rb\n"), 4);
        EXPECT_EQ(writes_and_commits(), c.expected);
    }
    output.crlf = true;
}

TEST_F(console, a_longest_message_of_line_ends_is_cut_at_the_limit_and_translated_whole)
{
    std::string lines(400, '\n');
    EXPECT_EQ(console_print("%s", lines.c_str()), 255);
    std::string pairs;
    for (int i = 0; i < 255; ++i)
        pairs += "\r\n";
    EXPECT_EQ(writes_and_commits(), "w:" + pairs + "|");
}

TEST_F(console, a_countdown_log_holds_each_second_once_and_commits_it)
{
    std::string expected;
    for (int second = 0; second < 5; ++second) {
        std::string line = "Tickling WDT 12:00:0" + std::to_string(second) + "\r";
        for (int pass = 0; pass < 1000; ++pass)
            console_print("Tickling WDT 12:00:0%d\r", second);
        expected += "w:" + line + "|commit|";
    }
    console_print("WDT FAILED   %s\n", "12:00:05");
    console_print("Waiting 5 more seconds:\n");
    for (int pass = 0; pass < 1000; ++pass)
        console_print("             %s\r", "12:00:05");
    expected += "w:WDT FAILED   12:00:05\r\n|w:Waiting 5 more seconds:\r\n|"
                "w:             12:00:05\r|commit|";
    EXPECT_EQ(writes_and_commits(), expected);
}

TEST_F(console, a_line_that_failed_is_written_again_by_the_next_pass)
{
    output.failures_left = 2;
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), -1);
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), -1);
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), 22);
    EXPECT_EQ(console_print("Tickling WDT %s\r", "12:00:00"), 22);
    EXPECT_EQ(writes_and_commits(), "fail|fail|w:Tickling WDT 12:00:00\r|commit|")
        << "no commit after a failed write";
}

TEST_F(console, flush_commits_what_was_written)
{
    console_print("%s", "Start Time   12:00:00\n");
    commit_console();
    EXPECT_EQ(writes_and_commits(), "w:Start Time   12:00:00\r\n|commit|");
}

// Runs last in its own process state: once asked, the console keeps its answer to whether
// standard output is a device. A terminal, the console or NUL is never committed.
TEST(console_on_a_device, writes_at_once_and_never_commits)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            output.device = true;
            console_print("%s", "a\n");
            console_print("Tickling WDT %s\r", "12:00:00");
            console_print("Tickling WDT %s\r", "12:00:00");
            console_print("Tickling WDT %s\r", "12:00:01");
            commit_console();
            _exit(writes_and_commits() ==
                          "w:a\r\n|w:Tickling WDT 12:00:00\r|w:Tickling WDT 12:00:01\r|"
                      ? 0
                      : 1);
        },
        testing::ExitedWithCode(0), "");
}
