/*
 * Starts a program with a chosen kind of standard output, a small environment and limits, and
 * gathers what it wrote, when the bytes arrived and how it ended. run_program sets up the output
 * and environment, forks, and lets run_child become the program while the parent drains the
 * reading end through read_output. Each chunk read is counted, kept raw up to a cap and fed to the
 * folder, whose text decides when the stop signal goes out. Outputs without a reading end skip
 * that and go straight to the wait, which reaps the child or kills it at the time limit.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// A segment ends at CR or LF and is kept only if it differs from the one just before, terminator
// included: "b\r", "b\r" folds to one "b\r", while "b\r", "b\n" both stay. An unfinished segment
// waits in the member, so where the reads happen to split the output makes no difference.
void folder::add(const char *data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        segment += data[i];
        if (data[i] == '\r' || data[i] == '\n') {
            if (segment != last)
                folded += segment;
            last.swap(segment);
            segment.clear();
        }
    }
}

// Adds the tail that no CR or LF closed; until this call such text is missing from folded.
std::string folder::finish()
{
    if (!segment.empty() && segment != last)
        folded += segment;
    segment.clear();
    return folded;
}

// A file that can't be opened reads as an empty string, so a log that was never written compares
// equal to "".
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// mkdtemp replaces the X's in the string's own buffer, so the pattern becomes the path returned.
// Removing the folder is left to the caller.
std::string make_temp_dir()
{
    std::string pattern = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/kespa.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {

double now_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The reading end and the program's end of a pipe or a terminal (-1 for the other kinds).
void open_output(const run_options &options, int &reader, int &writer)
{
    if (options.output == output_kind::pipe || options.output == output_kind::reader_gone) {
        int ends[2];
        // Close-on-exec keeps the program from inheriting these descriptors; its own copy, made by
        // dup2 onto 1, doesn't carry the flag.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        reader = ends[0];
        writer = ends[1];
        if (options.nonblocking) {
            // A small pipe that is partly filled beforehand makes the program's writes meet a full
            // pipe early. The prefill is read back first and counts as output.
            fcntl(writer, F_SETPIPE_SZ, 4096);
            // The flag belongs to the open pipe end, not the descriptor, so it still holds for the
            // program's standard output after dup2. It also makes an oversized prefill fail here
            // instead of blocking for ever.
            fcntl(writer, F_SETFL, O_NONBLOCK);
            std::string fill(options.prefill, 'p');
            size_t filled = 0;
            while (filled < fill.size()) {
                ssize_t put = write(writer, fill.data() + filled, fill.size() - filled);
                if (put <= 0)
                    throw std::runtime_error("the pipe takes less than the prefill");
                filled += static_cast<size_t>(put);
            }
        }
    } else if (options.output == output_kind::terminal) {
        if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios mode{};
        tcgetattr(writer, &mode);
        cfmakeraw(&mode); // the bytes as written, without the terminal's own CR LF mapping
        tcsetattr(writer, TCSANOW, &mode);
        fcntl(reader, F_SETFD, FD_CLOEXEC);
        fcntl(writer, F_SETFD, FD_CLOEXEC);
    }
}

// A small clean environment, with the options' entries in place of those of the same name.
// record: the run's own record, where the options name none.
std::vector<std::string> program_environment(const run_options &options,
                                             const std::string &record)
{
    // Never the host's own record, nor another run's: a test that wants one names it.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TZ=UTC",
                                            "KESPA_WATCHDOG_DEVICE=/nonexistent/watchdog",
                                            "KESPA_RECORD=" + record};
    for (const std::string &entry : options.environment) {
        // The name keeps its "=", so an entry for "PATH=" replaces only PATH and not a longer name
        // that begins the same way.
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    return environment;
}

// The pointers lead into the strings themselves, so texts must stay alive and unchanged until
// execve has used them. The closing null ends the list, as execve requires.
std::vector<char *> pointers_to(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: standard output as the options say, the limits, then the program.
[[noreturn]] void run_child(const std::string &program, const run_options &options, int writer,
                            char *const arguments[], char *const environment[])
{
    int out = -1;
    switch (options.output) {
    case output_kind::pipe:
    case output_kind::reader_gone:
    case output_kind::terminal:
        out = writer;
        break;
    case output_kind::file:
        out = open(options.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case output_kind::full_device:
        out = open("/dev/full", O_WRONLY);
        break;
    case output_kind::closed:
        break;
    }
    if (out >= 0)
        dup2(out, 1);
    else
        close(1);
    // An ignored signal stays ignored across execve, so the default is restored here whatever the
    // parent had set.
    signal(SIGPIPE, SIG_DFL);
    if (options.file_size_limit >= 0) {
        rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                     static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // This comes after the output file is opened, so a relative options.file is taken from the
    // parent's folder, but a relative program path from the new one.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
        _exit(126);
    execve(program.c_str(), arguments, environment);
    // _exit leaves the parent's exit handlers and buffered output, both copied by fork, alone.
    _exit(127);
}

struct child_process {
    pid_t pid;
    double start;
    int status = 0;
    bool reaped = false;
};

// Collects the child's status once it has ended, and when it ended.
void reap(child_process &child, run_result &result)
{
    // The reaped flag matters because the pid may belong to another process once it has been
    // waited for.
    if (!child.reaped && waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
        child.reaped = true;
        result.seconds = now_seconds() - child.start;
    }
}

// How many bytes the reader may take now, 0 while it pauses or is ahead of its rate.
size_t allowed_now(const run_options &options, double since_start, size_t total, size_t buffer_size)
{
    double reading_for = since_start - options.read_pause;
    if (reading_for < 0)
        return 0;
    if (options.read_rate <= 0)
        return buffer_size;
    // At 1000 bytes a second, 0.25 s after the pause and with 200 bytes already read, 250 - 200 =
    // 50 bytes may be taken now.
    double may = options.read_rate * reading_for - static_cast<double>(total);
    if (may < 1)
        return 0;
    return std::clamp(static_cast<size_t>(may), size_t{1}, buffer_size);
}

// Reads the program's output as the options say until its end, the time limit, or the stop.
void read_output(int reader, child_process &child, const run_options &options, run_result &result,
                 folder &fold)
{
    char buffer[65536];
    bool stopped = false;
    for (;;) {
        double since_start = now_seconds() - child.start;
        size_t allowed = allowed_now(options, since_start, result.total, sizeof buffer);
        if (allowed == 0) {
            // A program can end while its output still sits unread in the pipe; reaping here keeps
            // result.seconds from including the rest of the pause.
            reap(child, result);
            usleep(since_start < options.read_pause ? 20000 : 5000);
            if (now_seconds() - child.start < options.time_limit)
                continue;
            // Past the limit, any nonzero value will do: it leads on to the time check below,
            // which ends the run.
            allowed = 1;
        }
        double left = options.time_limit - (now_seconds() - child.start);
        if (left <= 0) {
            result.timed_out = true;
            kill(child.pid, SIGKILL);
            break;
        }
        pollfd wait_for{reader, POLLIN, 0};
        // The added millisecond rounds up, so the last fraction before the limit isn't spent
        // spinning on zero timeouts.
        int ready = poll(&wait_for, 1, static_cast<int>(left * 1000) + 1);
        if (ready <= 0)
            continue; // EINTR, or nothing yet
        ssize_t got = read(reader, buffer, allowed);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // end of file; EIO on a terminal whose other side has closed
        size_t count = static_cast<size_t>(got);
        if (result.head.size() < 4096)
            result.head.append(buffer, std::min(count, 4096 - result.head.size()));
        result.total += count;
        if (result.raw.size() < (1u << 20))
            result.raw.append(buffer, std::min(count, (1u << 20) - result.raw.size()));
        result.arrivals.emplace_back(result.total, now_seconds() - child.start);
        fold.add(buffer, count);
        // Leaving the loop lets the caller close the only reading end, so the program's later
        // writes find no reader.
        if (options.output == output_kind::reader_gone && result.total >= 100)
            break;
        // The search sees only finished segments, so the signal waits for the CR or LF after the
        // stop text. It is sent once, and reading goes on to collect what the program still
        // writes.
        if (!stopped && !options.stop_at.empty() &&
            fold.folded.find(options.stop_at) != std::string::npos) {
            kill(child.pid, options.stop_signal);
            stopped = true;
        }
    }
}

} // namespace

run_result run_program(const std::string &program, const run_options &options)
{
    int reader = -1;
    int writer = -1;
    open_output(options, reader, writer);
    // A run keeps its record locked while it counts: runs at once each have their own.
    std::string record_folder = make_temp_dir();
    std::vector<std::string> environment = program_environment(options,
                                                               record_folder + "/last-run");
    std::vector<char *> environment_pointers = pointers_to(environment);
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argument_pointers = pointers_to(arguments);

    double start = now_seconds();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    child_process child{fork(), start};
    if (child.pid < 0)
        throw std::runtime_error("fork failed");
    if (child.pid == 0)
        run_child(program, options, writer, argument_pointers.data(), environment_pointers.data());
    // While the parent held this end open, the reader would never see the end of the output.
    if (writer >= 0)
        close(writer);

    run_result result;
    result.start_wall = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
    folder fold;
    if (reader >= 0) {
        read_output(reader, child, options, result, fold);
        close(reader);
    }
    // For a file, a full device or a closed output this loop alone enforces the time limit. After
    // a kill it keeps going until the child is reaped, so status is always filled in.
    for (;;) {
        reap(child, result);
        if (child.reaped)
            break;
        if (now_seconds() - child.start > options.time_limit && !result.timed_out) {
            result.timed_out = true;
            kill(child.pid, SIGKILL);
        }
        usleep(10000);
    }
    // Death by a signal is kept apart from exit codes, which stop at 255: SIGKILL, number 9, gives
    // 1009.
    result.status = WIFEXITED(child.status) ? WEXITSTATUS(child.status) : 1000 + WTERMSIG(child.status);
    result.folded = fold.finish();
    std::filesystem::remove_all(record_folder);
    return result;
}
