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
#include <fstream>
#include <sstream>
#include <stdexcept>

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

std::string folder::finish()
{
    if (!segment.empty() && segment != last)
        folded += segment;
    segment.clear();
    return folded;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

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

} // namespace

run_result run_program(const std::string &program, const run_options &options)
{
    int reader = -1;
    int writer = -1;
    if (options.output == output_kind::pipe || options.output == output_kind::reader_gone) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        reader = ends[0];
        writer = ends[1];
        if (options.nonblocking) {
            fcntl(writer, F_SETPIPE_SZ, 4096);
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

    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TZ=UTC",
                                            "KESPA_WATCHDOG_DEVICE=/nonexistent/watchdog"};
    for (const std::string &entry : options.environment) {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        environment.push_back(entry);
    }
    std::vector<char *> env_pointers;
    for (std::string &e : environment)
        env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argument_pointers;
    for (std::string &a : arguments)
        argument_pointers.push_back(a.data());
    argument_pointers.push_back(nullptr);

    double start = now_seconds();
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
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
        signal(SIGPIPE, SIG_DFL);
        if (options.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argument_pointers.data(), env_pointers.data());
        _exit(127);
    }
    if (writer >= 0)
        close(writer);

    run_result result;
    folder fold;
    int status = 0;
    bool reaped = false;
    auto reap = [&]() {
        if (!reaped && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            result.seconds = now_seconds() - start;
        }
    };
    bool stopped = false;
    size_t total = 0;
    if (reader >= 0) {
        char buffer[65536];
        for (;;) {
            double reading_for = now_seconds() - start - options.read_pause;
            size_t allowed = sizeof buffer;
            if (reading_for < 0 || options.read_rate > 0) {
                double may = reading_for < 0 ? 0 : options.read_rate * reading_for - static_cast<double>(total);
                if (may < 1) {
                    reap();
                    usleep(reading_for < 0 ? 20000 : 5000);
                    if (now_seconds() - start < options.time_limit)
                        continue;
                }
                if (options.read_rate > 0)
                    allowed = std::clamp(static_cast<size_t>(may), size_t{1}, sizeof buffer);
            }
            double left = options.time_limit - (now_seconds() - start);
            if (left <= 0) {
                result.timed_out = true;
                kill(child, SIGKILL);
                break;
            }
            pollfd wait_for{reader, POLLIN, 0};
            int ready = poll(&wait_for, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            ssize_t got = read(reader, buffer, allowed);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // end of file; EIO on a terminal whose other side has closed
            if (result.head.size() < 4096)
                result.head.append(buffer, std::min(static_cast<size_t>(got), 4096 - result.head.size()));
            total += static_cast<size_t>(got);
            if (result.raw.size() < (1u << 20))
                result.raw.append(buffer, std::min(static_cast<size_t>(got), (1u << 20) - result.raw.size()));
            result.arrivals.emplace_back(total, now_seconds() - start);
            fold.add(buffer, static_cast<size_t>(got));
            if (options.output == output_kind::reader_gone && total >= 100)
                break;
            if (!stopped && !options.stop_at.empty() &&
                fold.folded.find(options.stop_at) != std::string::npos) {
                kill(child, SIGTERM);
                stopped = true;
            }
        }
        close(reader);
    }

    for (;;) {
        reap();
        if (reaped)
            break;
        if (now_seconds() - start > options.time_limit && !result.timed_out) {
            result.timed_out = true;
            kill(child, SIGKILL);
        }
        usleep(10000);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.folded = fold.finish();
    result.total = total;
    return result;
}
