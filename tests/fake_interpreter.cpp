// Stands in for a command interpreter: appends its argument list, one per line, to the file
// named by FAKE_INTERPRETER_LOG, prints "<cls>" and exits with FAKE_INTERPRETER_STATUS.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argument_count, char **argument_list)
{
    const char *log = std::getenv("FAKE_INTERPRETER_LOG");
    if (log != nullptr) {
        if (FILE *out = std::fopen(log, "a")) {
            for (int i = 0; i < argument_count; ++i)
                std::fprintf(out, "%s\n", argument_list[i]);
            std::fprintf(out, "--\n");
            std::fclose(out);
        }
    }
    std::fputs("<cls>", stdout);
    std::fflush(stdout);
    const char *status = std::getenv("FAKE_INTERPRETER_STATUS");
    if (status != nullptr && std::string_view(status) == "signal")
        raise(SIGKILL);
    return status != nullptr ? std::atoi(status) : 7;
}
