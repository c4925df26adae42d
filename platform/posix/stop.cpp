// A stop asked by a signal. The kernel starts the watchdog's time-out afresh when a process
// that holds the device ends: a signal that ended kespa moved the restart to delay seconds
// after the signal, a time no screen gave. From the arming on, the signals that end a
// program from a terminal or a service manager are caught instead; the countdown then ends
// at the second the restart is due. SIGKILL cannot be caught.
#include <signal.h>

#include "../services.h"
#include "stop.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void note_stop(int number)
{
    stop_signal = number;
}

} // namespace

void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = note_stop;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int number : numbers)
        sigaction(number, &action, nullptr);
}

void release_stop_signals()
{
    const int numbers[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int number : numbers)
        signal(number, SIG_DFL);
    int caught = stop_signal;
    stop_signal = 0;
    if (caught != 0)
        raise(caught);
}

bool stop_asked()
{
    return stop_signal != 0;
}
