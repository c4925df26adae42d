// The time of day as the console shows it.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by the clocks of every target.
#ifndef KESPA_PLATFORM_TIME_TEXT_H
#define KESPA_PLATFORM_TIME_TEXT_H

#include <stdint.h>

// Writes "HH:MM:SS" and a zero byte, 9 bytes, into out; each field as two digits (modulo 100).
void put_time_text(char *out, uint8_t hour, uint8_t minute, uint8_t second);

#endif
