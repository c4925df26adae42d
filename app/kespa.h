// The watchdog test: the entry routine (kespa_main, platform/services.h), the arming, the
// countdown, the run record it keeps, the verdict read back from it, the help and the version.
#ifndef KESPA_APP_KESPA_H
#define KESPA_APP_KESPA_H

#include <stdint.h>

#include "../platform/services.h"

// Leading spaces and tabs, one sign (ignored), decimal digits; their value, held at 65535
// when it is larger.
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

// The reason line of a refusal: "AH = 86h: " and its meaning, then "; " and the detail.
void print_reason(uint8_t code, const char *detail);

// Shows the clock until delay_value + 1 seconds have passed, reports the failure, and
// shows the clock until delay_value + 7. Each new second reached, the failure and the end
// go to the run record. A stop asked (stop_asked) ends a refused run at once; an armed one
// says when the restart comes and ends after the failure report, not before; after the
// report, a stop ends either at once.
void run_countdown(int16_t delay_value, int32_t start_time, char *time_text, bool armed);

// The seconds from start_time to later, exact across the wrap of the 32-bit count.
int32_t second_of_run(int32_t later, int32_t start_time);

// ---- The run record (record.cpp) -----------------------------------------------------------
// One fact a line, added as the run goes, so that the part on the disk at a restart tells
// how far the run came:
//   kespa-record 1          the format
//   delay 10                the delay, after the clamp
//   watchdog <words>        what the arming arms (watchdog_name)
//   boot <id>               the boot it ran in, where the target knows one
//   begin <calendar>        the clock before the wait for the start; committed before it
//   armed [cardreset] | refused XX <detail>   the arming's answer, XX its code in hex;
//                           cardreset: the armed driver tells its own restarts
//                           (boot_facts' reports_card_reset)
//   start <calendar> <date>T<time>   start_time and the start-time line's time
//   at <second> <synced>    each new second of the countdown, and the tag of the latest
//                           commit known to be on the disk when it was written (its
//                           second, or record_tag_none, _begin, _start: -3, -2, -1)
//   failed <second> <synced>   the failure report
//   end <second> <synced>   the end of the run
//   shown                   the verdict was shown after the restart (the UEFI stick)

// The record's format; a record of a higher one is a newer program's.
constexpr int32_t record_format = 1;

// The decimal digits of a 32-bit value into buffer (12 bytes): the console's formatter
// takes 16 bits only. The record's numbers and the verdict's (record.cpp).
char *decimal_text(int32_t value, char *buffer);

// Starts the record (the last run's is gone) with the delay, the watchdog and the clock,
// and commits it: before the wait for the start, which is the last slow thing allowed.
void record_run_begin(int16_t delay_value);

// The arming's answer, with the refusal's code and detail.
void record_arming(bool armed, uint8_t code, const char *detail);

// start_time with the date and the start-time line's time, then a commit that does not
// hold up the countdown.
void record_start(int32_t start_time, const char *time_text);

// A second of the countdown (since start_time) with what it is: "at", "failed" or "end";
// wait: returns once the record is on the disk (the end).
void record_second(const char *word, int32_t second, bool wait);

// ---- The verdict of the last run (verdict.cpp) ---------------------------------------------

// What a record holds, as read back after the restart. The numbers first: on DOS a field
// within 128 bytes of the start takes fewer bytes to reach.
struct run_record {
    int32_t format;          // 0: no "kespa-record" line
    int32_t delay;           // -1: not on record
    int32_t start;
    int32_t last_second;     // -1: no "at" line
    int32_t synced;          // the tag that line says was on the disk
    int32_t failed_at;       // -1: no failure report on record
    int32_t end_at;          // -1: the run did not reach its end
    int arming;              // -1 not on record, 0 refused, 1 armed
    uint8_t refusal_code;
    bool begun;
    bool started;
    bool reports_card_reset; // "armed cardreset"
    bool shown;
    char start_text[24];     // "2026-12-25T15:50:02"
    char boot_id[40];
    char watchdog[64];
    char refusal_detail[160];
};

// Reads a record's text. Only whole lines count: a line cut by the restart (no line end),
// and anything after a zero byte, are left out. False when it is no record of this program.
bool parse_record(const char *text, size_t length, run_record *record);

enum class verdict_kind { passed, late, early, failed, refused, none };

struct verdict {
    verdict_kind kind;
    int status;              // the verdict command's exit status
    const char *why_word;    // none: why there is no verdict, one word for the verdict line
    const char *why;         // and in a sentence; early, failed: the sentence's reason
    int32_t restarted_from;  // the restart's bracket, seconds after the start
    int32_t restarted_to;    // -1: not known (the clock reads earlier than the record)
    int32_t restart_tenths;  // the restart's best estimate, tenths of a second after the start
};

// The rules of the verdict, from the record and what this boot knows.
verdict judge_record(const run_record &record, const boot_facts &boot);

// Whether the one argument asks for the verdict instead of a test ("/L", "--last", any
// case).
bool asks_for_verdict(const char *argument);

// ---- Help and version (help.cpp) ----------------------------------------------------------
// c with A to Z made a to z.
char lower_case(char c);

// Whether argument is word in any case; word is written in lower case.
bool argument_is(const char *argument, const char *word);

// Whether the one argument asks for the help ("/?", "-?", "--help", "-h", any case) or the
// version ("--version") instead of a test: what every DOS, UEFI shell and Linux command
// answers, where a test would restart the machine.
bool asks_for_help(const char *argument);
bool asks_for_version(const char *argument);

// Print them with this target's names (program_names, platform/services.h); status 0.
int show_help();
int show_version();

// The project's version, from the build (the top CMakeLists.txt's project()).
extern const char kespa_version[];

#endif
