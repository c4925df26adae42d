// The command interpreter on a POSIX host: the program that "COMSPEC" names, a user's own
// choice, and no other. kespa runs as root, and a "command.com" taken from the current
// folder or along "PATH" would be a program anyone who can write there chose. No shell
// comes between: the interpreter gets exactly "/c" and the command as its arguments.
// Without one, "cls" clears the terminal the way its terminfo entry says.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <curses.h>
#include <term.h>
#include <unistd.h>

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
    if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// The clear sequence of $TERM, padding included, gathered for one write.
char clear_sequence[256];
size_t clear_length;

int gather(int c)
{
    if (clear_length == sizeof clear_sequence)
        return EOF;
    clear_sequence[clear_length++] = static_cast<char>(c);
    return c;
}

// 0 once the terminal on standard output is cleared; -1 for a file, a pipe, no TERM, a
// terminal terminfo does not know, or one without a clear capability (dumb).
int clear_terminal()
{
    if (isatty(STDOUT_FILENO) != 1)
        return -1;
    int setup_error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &setup_error) != OK)
        return -1;
    char *sequence = tigetstr("clear");
    int code = -1;
    clear_length = 0;
    if (sequence != nullptr && sequence != reinterpret_cast<char *>(-1) &&
        tputs(sequence, 1, gather) == OK && clear_length < sizeof clear_sequence)
        code = write_standard_output(clear_sequence, clear_length) == 0 ? 0 : -1;
    del_curterm(cur_term);
    return code;
}

} // namespace

int run_command(const char *command)
{
    const char *comspec = getenv("COMSPEC");
    if (comspec != nullptr && comspec[0] != '\0') {
        int spawn_error = 0;
        int code = run_interpreter(comspec, command, &spawn_error);
        if (spawn_error == 0)
            return code;
    }
    if (strcmp(command, "cls") == 0)
        return clear_terminal();
    return -1;
}
