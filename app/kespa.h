// The watchdog test: entry routine, arming and countdown.
#ifndef KESPA_APP_KESPA_H
#define KESPA_APP_KESPA_H

#include <stdint.h>

#include "interrupt.h"

// The entry routine. Ends through terminate(1) after a usage error; otherwise returns once
// the countdown has run out without the machine having been restarted: 2 when the
// watchdog was armed, 3 when the arming was refused.
int kespa_main(int argument_count, char **argument_list);

// Leading spaces and tabs, one sign, decimal digits; wrapped to 16 bits signed; the
// magnitude of that, 0 to 32768.
uint16_t delay_magnitude(const char *argument);

// Returns at the first reading of read_clock whose second differs from the first one's:
// at most a second later, waiting for the clock between two readings. The count then starts at the beginning of a second, so that a
// watchdog that restarts the machine up to a whole second after the delay is never
// reported as failed.
void wait_for_second_turn();

// Reads start_time, then asks the BIOS to arm the watchdog with delay_value seconds. A
// delay of 0 is refused without the request. A refusal is reported with its reason.
// Returns true when the watchdog was armed.
// WARNING: on a machine whose BIOS or kernel offers the watchdog this really arms it.
bool arm_watchdog(int16_t delay_value, int32_t *start_time, register_block *request,
                  register_block *result);

// The codes in AH of a refused arming: what a BIOS without the function gives (86h), what
// the Linux and UEFI platforms give, and what the logic itself gives for a delay of 0.
enum : uint8_t {
    refusal_no_device = 0x01,
    refusal_no_permission = 0x02,
    refusal_device_busy = 0x03,
    refusal_open_failed = 0x04,
    refusal_not_a_watchdog = 0x05,
    refusal_delay_rejected = 0x06,
    refusal_timeout_fixed = 0x07,
    refusal_timeout_changed = 0x08,
    refusal_setting_failed = 0x09,
    refusal_stop_failed = 0x0A,
    refusal_cannot_stop = 0x0B,
    refusal_no_service = 0x86,
};

// What a refusal code means, in a technician's words; nullptr for a code no platform of
// this program gives (a BIOS's own).
const char *refusal_meaning(uint8_t code);

// Shows the clock until delay_value + 1 seconds have passed, reports the failure, and
// shows the clock until delay_value + 7.
void run_countdown(int16_t delay_value, int32_t start_time, char *time_text);

#endif
