// The watchdog test: entry routine, arming and countdown.
#ifndef KESPA_APP_KESPA_H
#define KESPA_APP_KESPA_H

#include <stdint.h>

#include "interrupt.h"

// The entry routine. Ends through terminate(1) after a usage error; otherwise returns 2
// once the countdown has run out without the machine having been restarted.
int kespa_main(int argument_count, char **argument_list);

// Leading spaces and tabs, one sign, decimal digits; wrapped to 16 bits signed; the
// magnitude of that, 0 to 32768.
uint16_t delay_magnitude(const char *argument);

// Reads start_time, then asks the BIOS to arm the watchdog with delay_value seconds.
// WARNING: on a machine whose BIOS or kernel offers the watchdog this really arms it.
void arm_watchdog(int16_t delay_value, int32_t *start_time, register_block *request,
                  register_block *result);

// Shows the clock until delay_value + 1 seconds have passed, reports the failure, and
// shows the clock until delay_value + 7.
void run_countdown(int16_t delay_value, int32_t start_time, char *time_text);

#endif
