// The contract between the watchdog test (app/) and the targets (platform/dos, posix, uefi).
// Every service is declared here once. Where a service is implemented:
//   platform/portable/  shared by every target: console_print, flush_console (console.cpp),
//                       elapsed_seconds (elapsed.cpp);
//   platform/<target>/  one implementation per target: everything else below.
// app/ includes this header; nothing in platform/ includes a header of app/.
#ifndef KESPA_PLATFORM_SERVICES_H
#define KESPA_PLATFORM_SERVICES_H

#include <stddef.h>
#include <stdint.h>

// ---- What the targets call of the logic ----------------------------------------------------

// The entry routine the start-up of each target calls with the argument list (app/entry.cpp).
// Ends through terminate(1) after a usage error; otherwise returns once the countdown has run
// out without the machine having been restarted: 2 when the watchdog was armed, 3 when the
// arming was refused.
int kespa_main(int argument_count, char **argument_list);

// ---- What the logic calls ------------------------------------------------------------------

// Formats the message ("%s", "%x", "%2.2d" and the like) and writes it to standard output.
// "\n" goes out as CR LF, "\r" alone. The whole message is written when this returns; nothing
// is held back. Returns the count of characters formatted, or -1 after a failed write.
// Shared (platform/portable/console.cpp).
int console_print(const char *format, ...);

// Longest message console_print formats; a longer one is cut there.
constexpr size_t console_message_limit = 255;

// Commits the text written so far to the disk when standard output is a file or a disk;
// nothing for a terminal, a pipe or another device. A commit may take seconds (a floppy, a
// USB stick, a disk spinning up): each target makes it so that it never holds up the
// countdown by more than the pass it comes in (commit_standard_output below). The watchdog
// test calls it before the count starts and right after the arming; console_print after each
// new clock line; terminate at the end. Shared (platform/portable/console.cpp).
void flush_console();

// Runs the command line through the command interpreter ("COMSPEC", else "command.com"
// as named and along "PATH") with "/c", sharing the console, and waits for it.
// Returns the interpreter's exit code, or -1 if none started. Per target; UEFI runs the
// command in the UEFI Shell instead.
int run_command(const char *command);

// Stores the calendar time: whole seconds since 1970-01-01 00:00 UTC, 32 bits, wrapping.
// Per target.
void read_clock(int32_t *destination);

// Writes the local time of day as "HH:MM:SS" and a zero byte (9 bytes) into buffer.
// Per target.
char *time_of_day_text(char *buffer);

// later - earlier, exact. Shared (platform/portable/elapsed.cpp).
double elapsed_seconds(int32_t later, int32_t earlier);

// Waits, between two readings, until the clock that read_clock and time_of_day_text read
// can have moved on since the latest of them: to the next second (POSIX), the next BIOS
// tick (DOS), 10 ms (UEFI, whose GetTime tells no fraction of a second), or not at all
// where a target cannot wait safely. It cannot delay the verdict: it never waits past the
// moment the next reading can differ (UEFI: by at most those 10 ms), so the reading after
// it is the first that can show the new second, and the failure report comes with it.
// Per target.
void wait_for_clock();

// Commits what the console wrote (flush_console), then ends the program with the low 8 bits
// of status. Per target.
[[noreturn]] void terminate(int status);

// The general registers of one software interrupt, in and out.
struct register_block {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t carry; // set by call_interrupt in the result; never read from the request
};

// Loads AX..DI from request, clears the carry flag, issues interrupt (low 8 bits of
// interrupt_number) and stores AX..DI and the carry into result. Per target: DOS issues the
// real interrupt; Linux and UEFI, which cannot reach a PC BIOS, answer interrupt 15h,
// AX = C301h with the kernel's or the firmware's watchdog and every other request as a BIOS
// without the function does (AH = 86h).
// WARNING: with interrupt 15h, AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds. Nothing ever disarms it.
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result);

// The codes in AH of a refused arming: what a BIOS without the function gives (86h), what
// the Linux and UEFI platforms give, and what the logic itself gives for a delay of 0.
// Their meanings, in a technician's words, are the logic's (refusal_meaning, app/).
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

// After call_interrupt refused the watchdog request (carry set): what the platform knows of
// the cause beyond the code in AH, in a technician's words (on Linux the device, what sysfs
// said and the error; on UEFI the firmware's status), or "" when it knows nothing more.
// Per target.
const char *refusal_detail();

// ---- What each target provides to the shared code (platform/portable/console.cpp) ----------

// True when standard output is a character device (a terminal, the console, NUL).
bool standard_output_is_device();

// Writes all of data to standard output; returns 0, or -1 when a write failed.
int write_standard_output(const char *data, size_t length);

// Commits the text written so far to the disk when standard output is a file or a block
// device; does nothing for a terminal, a pipe or a device, and reports no failure. It may
// return before the text is on the disk, or skip a commit of clock lines alone, where the
// target says so: it must never keep the countdown from reading the clock for seconds.
void commit_standard_output();

#endif
