// Runs a built program as a user would, with its standard output on a pipe, a terminal,
// a file, /dev/full or closed, and gives back what it wrote.
#ifndef KESPA_TESTS_PROCESS_H
#define KESPA_TESTS_PROCESS_H

#include <csignal>
#include <string>
#include <vector>

enum class output_kind { pipe, terminal, file, full_device, closed, reader_gone };

struct run_options {
    std::vector<std::string> arguments;   // after the program's name
    std::vector<std::string> environment; // NAME=value, added to a small clean environment
    output_kind output = output_kind::pipe;
    std::string file;        // for output_kind::file
    std::string directory;   // working directory, when not empty
    std::string stop_at;     // end the program once the folded output holds this
    int stop_signal = SIGTERM; // with this signal
    double time_limit = 20;  // seconds; then the program is killed
    // A slow reader of a pipe or terminal: nothing read for read_pause seconds, then at most
    // read_rate bytes a second (0: as fast as it comes).
    double read_pause = 0;
    double read_rate = 0;
    // A pipe made non-blocking by its reader and left holding this many bytes at the start
    // (its size one page): the program's first writes find it full.
    bool nonblocking = false;
    size_t prefill = 0;
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes for the program (ulimit -f), or none
};

struct run_result {
    int status = -1;       // exit code, or 1000 + signal number
    bool timed_out = false;
    double seconds = 0;    // from the start to the program's end
    double start_wall = 0; // the wall clock at the start, seconds since 1970
    std::string folded;    // the output with runs of equal lines (ending in \r or \n) folded
    std::string head;      // the first 4096 bytes as written
    std::string raw;       // the first MiB as written
    size_t total = 0;      // bytes read in all
    // After each read: the bytes read so far and the seconds since the start.
    std::vector<std::pair<size_t, double>> arrivals;
};

run_result run_program(const std::string &program, const run_options &options);

// Folds runs of equal segments, each ending in '\r' or '\n'.
struct folder {
    std::string folded;
    std::string segment;
    std::string last;
    void add(const char *data, size_t length);
    std::string finish();
};

std::string read_file(const std::string &path);
std::string make_temp_dir();

#endif
