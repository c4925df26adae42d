// The command interpreter on a POSIX host, sought in the shared order
// (portable/search_path.h). No shell comes between: the interpreter gets exactly "/c" and
// the command as its arguments.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../portable/search_path.h"
#include "../services.h"

extern char **environ;

namespace {

// Runs program with "/c" and command and waits for it. Returns its exit code, or -1 with
// *spawn_error set when it did not start.
int run_interpreter(const char *program, const char *command, int *spawn_error)
{
    char *arguments[] = {const_cast<char *>(program), const_cast<char *>("/c"),
                         const_cast<char *>(command), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        *spawn_error = ENOMEM;
        return -1;
    }
    // The interpreter gets the default SIGPIPE and SIGXFSZ back, which this process
    // ignores (start.cpp): an ignored signal stays ignored across the exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t child;
    *spawn_error = posix_spawn(&child, program, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (*spawn_error != 0)
        return -1;

    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Not found or access denied: the search goes on with the next candidate.
bool search_goes_on(int spawn_error)
{
    return spawn_error == ENOENT || spawn_error == ENOTDIR || spawn_error == EACCES ||
           spawn_error == ENAMETOOLONG || spawn_error == ELOOP;
}

// Tries program: true when the search stops there, the interpreter having run or failed so
// that no other one is to be tried; *code is then the result. A candidate that cannot be
// executed is passed over without a spawn: a process started only to fail its exec costs
// about a quarter of a millisecond.
bool search_stops_at(const char *program, const char *command, int *code)
{
    int spawn_error = 0;
    if (access(program, X_OK) != 0 && search_goes_on(errno))
        return false;
    *code = run_interpreter(program, command, &spawn_error);
    return spawn_error == 0 || !search_goes_on(spawn_error);
}

} // namespace

int run_command(const char *command)
{
    interpreter_search search = start_interpreter_search(getenv("COMSPEC"), getenv("PATH"), ':',
                                                         '/');
    int code = -1;
    char candidate[PATH_MAX];
    while (next_interpreter_candidate(&search, candidate, sizeof candidate)) {
        if (search_stops_at(candidate, command, &code))
            return code;
    }
    return -1;
}
