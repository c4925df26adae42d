// The host's console and command interpreter, through a small program built on them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace {

const std::string probe = CONSOLE_PROBE;
const std::string interpreter = FAKE_INTERPRETER;

struct probe_run {
    run_result result;
    std::string output; // what reached the file, when the output was one
    std::string results;
    std::string log;
};

probe_run run_probe(const std::vector<std::string> &items, output_kind output,
                     std::vector<std::string> environment = {}, std::string directory = {})
{
    std::string dir = make_temp_dir();
    run_options options;
    options.arguments = items;
    options.output = output;
    options.file = dir + "/out";
    options.directory = directory;
    options.environment = environment;
    options.environment.push_back("PROBE_RESULTS=" + dir + "/results");
    options.environment.push_back("FAKE_INTERPRETER_LOG=" + dir + "/log");
    probe_run run;
    run.result = run_program(probe, options);
    run.output = output == output_kind::file ? read_file(options.file) : run.result.folded;
    run.results = read_file(dir + "/results");
    run.log = read_file(dir + "/log");
    std::filesystem::remove_all(dir);
    return run;
}

} // namespace

TEST(console, line_ends_and_when_text_goes_out)
{
    // Raw "|" bytes written past the console show that each message went out at once, on
    // every kind of output; a repeated clock line is not written again, any other message is.
    for (output_kind output : {output_kind::terminal, output_kind::file, output_kind::pipe}) {
        probe_run run = run_probe({"a\\n", "=|", "b\\r", "=|", "b\\r", "=|", "\\n\\n", "=|",
                                   "\\n\\n", "=|"},
                                  output);
        EXPECT_EQ(run.result.status, 3);
        std::string expected = "a\r\n|b\r||\r\n\r\n|\r\n\r\n|";
        if (output == output_kind::file)
            EXPECT_EQ(run.output, expected);
        else
            EXPECT_EQ(run.result.head, expected) << static_cast<int>(output);
        EXPECT_EQ(run.results, "2\n1\n2\n1\n2\n1\n2\n1\n2\n1\n");
    }
}

TEST(console, a_file_gets_each_message_whole_and_at_once)
{
    probe_run run = run_probe({"*200:x", "=|", "*200:y", "=|", "*200:z", "=|"}, output_kind::file);
    EXPECT_EQ(run.output, std::string(200, 'x') + "|" + std::string(200, 'y') + "|" +
                              std::string(200, 'z') + "|");
}

TEST(console, a_message_longer_than_the_limit_is_cut_not_overflowed)
{
    probe_run run = run_probe({"*4000:m"}, output_kind::file);
    EXPECT_EQ(run.output, std::string(255, 'm'));
    EXPECT_EQ(run.results, "255\n");
}

TEST(console, failed_writes_are_reported_and_the_program_goes_on)
{
    probe_run full = run_probe({"a\\n", "b"}, output_kind::full_device);
    EXPECT_EQ(full.result.status, 3);
    EXPECT_EQ(full.results, "-1\n-1\n");

    probe_run closed = run_probe({"a\\n", "*300:b", "b\\r", "b\\r"}, output_kind::closed);
    EXPECT_EQ(closed.result.status, 3);
    EXPECT_EQ(closed.results, "-1\n-1\n-1\n-1\n") << "a line that failed is tried again";
}

TEST(console, text_written_before_the_interpreter_runs_comes_first)
{
    std::string dir = make_temp_dir();
    probe_run run = run_probe({"a\\n", "!cls", "b"}, output_kind::file, {"COMSPEC=" + interpreter});
    EXPECT_EQ(run.output, "a\r\n<cls>b");
    EXPECT_EQ(run.log, interpreter + "\n/c\ncls\n--\n");
    EXPECT_EQ(run.results, "2\n7\n1\n");
    std::filesystem::remove_all(dir);
}

// The interpreter is the one COMSPEC names, and no other: a command.com in the current
// folder or along PATH is a program someone else may have put there, and kespa runs as
// root. Each run of the stand-in leaves its argument list in the log.
TEST(run_command, only_the_interpreter_comspec_names_is_run)
{
    std::string dir = make_temp_dir();
    namespace fs = std::filesystem;
    auto place = [&](const std::string &path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(interpreter, path);
    };
    place(dir + "/shell");
    place(dir + "/second/command.com");
    place(dir + "/here/command.com");
    std::ofstream(dir + "/plain") << "not a program";
    std::ofstream(dir + "/script") << "not a program either";
    chmod((dir + "/script").c_str(), 0755);

    struct search_case {
        std::vector<std::string> environment;
        std::string directory;
        std::string ran; // argv[0] the interpreter got, empty when none ran
        const char *result;
    };
    const std::string path = "PATH=" + dir + "/second:/usr/bin:/bin";
    const search_case cases[] = {
        {{"COMSPEC=" + dir + "/shell"}, "", dir + "/shell", "7"},
        {{"COMSPEC=" + dir + "/shell", "FAKE_INTERPRETER_STATUS=0"}, "", dir + "/shell", "0"},
        {{"COMSPEC=" + dir + "/shell", "FAKE_INTERPRETER_STATUS=signal"}, "", dir + "/shell", "137"},
        {{"COMSPEC=" + dir + "/shell", path}, dir + "/here", dir + "/shell", "7"},
        // Output to a file: without an interpreter nothing is cleared.
        {{path}, dir + "/here", "", "-1"},
        {{"COMSPEC=", path}, dir + "/here", "", "-1"},
        {{"COMSPEC=" + dir + "/missing", path}, dir + "/here", "", "-1"},
        {{"COMSPEC=" + dir, path}, dir + "/here", "", "-1"}, // a folder
        {{"COMSPEC=" + dir + "/plain", path}, dir + "/here", "", "-1"}, // not executable
        {{"COMSPEC=" + dir + "/script", path}, dir + "/here", "", "-1"}, // cannot start
        {{"COMSPEC=command.com", path}, dir + "/here", "command.com", "7"}, // as the user named it
    };
    for (const search_case &c : cases) {
        probe_run run = run_probe({"!cls"}, output_kind::file, c.environment, c.directory);
        std::string expected_log = c.ran.empty() ? "" : c.ran + "\n/c\ncls\n--\n";
        EXPECT_EQ(run.log, expected_log) << c.environment[0];
        EXPECT_EQ(run.results, std::string(c.result) + "\n") << c.environment[0];
    }
    fs::remove_all(dir);
}

// An interpreter that COMSPEC names but that cannot start (missing, a folder, not a program)
// leaves the terminal to be cleared as if none were named: as its terminfo entry says.
TEST(run_command, an_interpreter_that_cannot_start_still_clears_a_terminal)
{
    std::string dir = make_temp_dir();
    std::ofstream(dir + "/plain") << "not a program";
    const std::string terminal = "TERM=xterm";
    probe_run none = run_probe({"!cls"}, output_kind::terminal, {terminal});
    ASSERT_EQ(none.results, "0\n");
    ASSERT_EQ(none.output.rfind("\x1b[H\x1b[2J", 0), 0u) << testing::PrintToString(none.output);
    for (const std::string &named : {dir + "/missing", dir, dir + "/plain"}) {
        SCOPED_TRACE(named);
        probe_run run = run_probe({"!cls"}, output_kind::terminal, {"COMSPEC=" + named, terminal});
        EXPECT_EQ(run.results, "0\n");
        EXPECT_EQ(run.output, none.output);
        EXPECT_EQ(run.log, "");
    }
    std::filesystem::remove_all(dir);
}
