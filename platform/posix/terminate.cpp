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
    release_outcome outcome = release_armed_watchdog();
    char due[10];
    if (outcome == release_outcome::runs_on)
        console_print("\nThe watchdog cannot be stopped (nowayout): it restarts the machine at "
                      "%s.\n", time_of_day_text_after(seconds, due));
    else if (outcome == release_outcome::may_run_on)
        console_print("\nThe watchdog could not be stopped: it may restart the machine at %s.\n",
                      time_of_day_text_after(seconds, due));
}

} // namespace

void terminate(int status)
{
    release_watchdog();
    flush_console();
    // Nothing is left to hold up: the whole log is on the disk before the program ends.
    wait_for_commits();
    _exit(status & 0xFF);
}
