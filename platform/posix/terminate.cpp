#include <unistd.h>

#include "../services.h"
#include "clock.h"
#include "commit.h"
#include "watchdog.h"

namespace {

// Where the run ends with the watchdog still armed (it did not restart the machine, or the
// run was stopped), it is stopped; what cannot be stopped is told with the time it will
// restart the machine, since the close started its time-out afresh.
void release_watchdog()
{
    uint16_t seconds = armed_watchdog_seconds();
    bool late = armed_watchdog_is_itco();
    release_outcome outcome = release_armed_watchdog();
    if (outcome != release_outcome::runs_on && outcome != release_outcome::may_run_on)
        return;
    char due[10];
    char latest[10];
    console_print(outcome == release_outcome::runs_on
                      ? "\nThe watchdog cannot be stopped (nowayout): it restarts the machine"
                      : "\nThe watchdog could not be stopped: it may restart the machine");
    time_of_day_text_after(seconds, due);
    if (late)
        console_print("\nbetween %s and %s (a chipset's TCO: at its second time-out).\n", due,
                      time_of_day_text_after(2 * seconds, latest));
    else
        console_print(" at %s.\n", due);
}

} // namespace

void terminate(int status)
{
    release_watchdog();
    commit_console();
    // Nothing is left to hold up: the whole log is on the disk before the program ends.
    wait_for_commits();
    _exit(status & 0xFF);
}
