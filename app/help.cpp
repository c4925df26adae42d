/*
 * Matches the command's argument against the help and version words and prints the answer;
 * kespa_main tries these before reading the argument as a delay, so neither path arms the
 * watchdog.
 */
#include "kespa.h"

char lower_case(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool argument_is(const char *argument, const char *word)
{
    while (*word != '\0') {
        // Also ends a short argument: for "-" against "-h", the closing zero byte differs from
        // 'h', so nothing beyond it is read.
        if (lower_case(*argument) != *word)
            return false;
        ++argument;
        ++word;
    }
    // Refuses leftovers: "-hx" gets through the loop for "-h" but still has 'x' here.
    return *argument == '\0';
}

bool asks_for_help(const char *argument)
{
    return argument_is(argument, "/?") || argument_is(argument, "-?") ||
           argument_is(argument, "--help") || argument_is(argument, "-h");
}

bool asks_for_version(const char *argument)
{
    return argument_is(argument, "--version");
}

// Two messages: the console cuts one at console_message_limit.
int show_help()
{
    const char *program = program_names.program;
    console_print("%s %s: hardware watchdog test\n"
                  "WARNING: %s <secs> arms the watchdog, which then restarts this machine.\n"
                  "The restart, <secs> seconds later (1 to 255), is the pass.\n",
                  program, kespa_version, program);
    console_print("After it, %s %s shows the verdict of the last run.\n"
                  "Exit status: 0 passed, 1 usage, 2 failed, 3 refused, 4 late or early,\n"
                  "5 no verdict.\nManual: %s\n",
                  program, program_names.verdict, program_names.manual);
    return 0;
}

int show_version()
{
    console_print("%s %s\n", program_names.program, kespa_version);
    return 0;
}
