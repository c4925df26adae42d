// The watchdog test: entry routine (kespa_main, platform/services.h), arming and countdown.
#ifndef KESPA_APP_KESPA_H
#define KESPA_APP_KESPA_H

#include <stdint.h>

#include "../platform/services.h"

// Leading spaces and tabs, one sign, decimal digits; wrapped to 16 bits signed; the
// magnitude of that, 0 to 32768.
uint16_t delay_magnitude(const char *argument);

// Returns at the first reading of read_clock whose second differs from the first one's:
// at most a second later, waiting for the clock between two readings. The count then
// starts at the beginning of a second, so that a watchdog that restarts the machine up to
// a whole second after the delay is never reported as failed.
void wait_for_second_turn();

// Reads start_time, then asks the BIOS to arm the watchdog with delay_value seconds. A
// delay of 0 is refused without the request. A refusal is reported with its reason.
// Returns true when the watchdog was armed.
// WARNING: on a machine whose BIOS or kernel offers the watchdog this really arms it.
bool arm_watchdog(int16_t delay_value, int32_t *start_time, register_block *request,
                  register_block *result);

// What a refusal code means, in a technician's words; nullptr for a code no platform of
// this program gives (a BIOS's own).
const char *refusal_meaning(uint8_t code);

// Shows the clock until delay_value + 1 seconds have passed, reports the failure, and
// shows the clock until delay_value + 7.
void run_countdown(int16_t delay_value, int32_t start_time, char *time_text);

#endif
