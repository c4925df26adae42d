// Benchmark-only: notes the monotonic clock in KESPA_BENCH_EXEC_NS, then executes the
// program, so that the shim can tell the time from exec to the interrupt request.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argument_count, char **argument_list)
{
    if (argument_count < 2) {
        fprintf(stderr, "usage: launch PROGRAM [ARGUMENT...]\n");
        return 1;
    }
    char stamp[32];
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    snprintf(stamp, sizeof stamp, "%lld",
             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    setenv("KESPA_BENCH_EXEC_NS", stamp, 1);
    execv(argument_list[1], argument_list + 1);
    perror(argument_list[1]);
    return 127;
}
