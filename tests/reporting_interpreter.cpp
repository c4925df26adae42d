// Stands in for a command interpreter that reports what it inherited: for each standard
// descriptor where it leads ("closed" when it is not open), then the ignored and the blocked
// signals as the kernel lists them (SigIgn, SigBlk). The report goes to the file named by
// REPORTING_INTERPRETER_FILE, written whole under another name and then renamed.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main()
{
    // Read before anything is opened here, which would take a closed number.
    std::string report;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        char target[256];
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        report += "fd" + std::to_string(descriptor) + " " +
                  (length < 0 ? std::string("closed") : std::string(target, static_cast<size_t>(length))) +
                  "\n";
    }
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status) != nullptr) {
            if (strncmp(line, "SigIgn:", 7) == 0 || strncmp(line, "SigBlk:", 7) == 0)
                report += line;
        }
        fclose(status);
    }
    const char *file = getenv("REPORTING_INTERPRETER_FILE");
    if (file == nullptr)
        return 9;
    std::string part = std::string(file) + ".part";
    FILE *out = fopen(part.c_str(), "w");
    if (out == nullptr)
        return 9;
    fputs(report.c_str(), out);
    fclose(out);
    return rename(part.c_str(), file) == 0 ? 0 : 9;
}
