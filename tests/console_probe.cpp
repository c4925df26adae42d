// Drives the console and the interpreter run of the host build from its arguments:
//   "=text"  writes text straight to standard output, past the console;
//   "!cmd"   runs cmd through run_command;
//   other    console_print("%s", text) with \n, \r and \x escapes decoded;
//   "*N:c"   console_print of N copies of the character c.
// The result of each call goes to the file named by PROBE_RESULTS, one a line; the end is
// terminate(3).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../platform/services.h"

namespace {

std::string decoded(const char *text)
{
    std::string out;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\\' && c[1] == 'n') {
            out += '\n';
            ++c;
        } else if (*c == '\\' && c[1] == 'r') {
            out += '\r';
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

} // namespace

int main(int argument_count, char **argument_list)
{
    signal(SIGPIPE, SIG_IGN);
    const char *results_path = std::getenv("PROBE_RESULTS");
    FILE *results = stderr;
    if (results_path != nullptr) {
        // Kept clear of descriptor 1, which may be closed on purpose.
        int descriptor = open(results_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int kept = fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
        close(descriptor);
        results = fdopen(kept, "w");
    }
    for (int i = 1; i < argument_count; ++i) {
        const char *item = argument_list[i];
        int result;
        if (item[0] == '=') {
            std::string text = item + 1;
            result = static_cast<int>(write(1, text.data(), text.size()));
        } else if (item[0] == '!') {
            result = run_command(item + 1);
        } else if (item[0] == '*') {
            char *rest = nullptr;
            long count = std::strtol(item + 1, &rest, 10);
            std::string text(static_cast<size_t>(count), rest[1]);
            result = console_print("%s", text.c_str());
        } else {
            result = console_print("%s", decoded(item).c_str());
        }
        std::fprintf(results, "%d\n", result);
        std::fflush(results);
    }
    terminate(3);
}
