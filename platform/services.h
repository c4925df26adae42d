// The contract between the watchdog test (app/) and the targets (platform/dos, posix, uefi).
// Every service is declared here once. Where a service is implemented:
//   platform/portable/  shared by every target: console_print, commit_console (console.cpp),
//                       elapsed_seconds (elapsed.cpp), record_print (record.cpp);
//   platform/<target>/  one implementation per target: everything else below.
// app/ includes this header; nothing in platform/ includes a header of app/.
#ifndef KESPA_PLATFORM_SERVICES_H
#define KESPA_PLATFORM_SERVICES_H

#include <stddef.h>
#include <stdint.h>

// ---- What the targets call of the logic ----------------------------------------------------

// The entry routine the start-up of each target calls with the argument list (app/entry.cpp).
// Ends through terminate(1) after a usage error; returns 0 after the help or the version,
// the verdict's status after the verdict, and otherwise once the countdown has run out
// without the machine having been restarted: 2 when the watchdog was armed, 3 when the
// arming was refused.
int kespa_main(int argument_count, char **argument_list);

// The verdict of the last run, from the run record (app/verdict.cpp): shown in words and as
// one "kespa-verdict" line; returns its exit status: 0 passed, 2 failed, 3 refused, 4 the
// machine restarted late or early, 5 no verdict (no record, or one that cannot tell).
// kespa_main answers its own argument ("/L", "--last") with it.
int show_verdict();

// Whether the record tells of a run that a restart ended and whose verdict has not been
// shown: a program started without a shell (the UEFI stick) then shows it instead of
// testing again.
bool verdict_pending();

// ---- What the logic calls ------------------------------------------------------------------

// How this target's user spells the program, the verdict's argument and the manual, for the
// help (app/help.cpp). Per target.
struct target_names {
    const char *program; // "KESPA", "kespa", "KESPA.EFI"
    const char *verdict; // "/L", "--last"
    const char *manual;  // "KESPA.TXT" (DOS, UEFI: beside the program), "man kespa"
};
extern const target_names program_names;

// Formats the message ("%s", "%x", "%2.2d" and the like) and writes it to standard output.
// "\n" goes out as the target's line end (line_end_takes_cr), "\r" alone. The whole message is written when this returns, but
// for a clock line (one that ends in "\r") the same as the last message written: it is
// skipped. Returns the count of characters formatted, or -1 after a failed write.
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
void commit_console();

// Runs the command line through the command interpreter with "/c", sharing the console, and
// waits for it. Returns the interpreter's exit code, or -1 if none started. Per target:
// DOS seeks "COMSPEC", else "command.com" as named and along "PATH"; Linux runs only the
// one "COMSPEC" names (kespa runs as root: never a program found in the current folder or
// along "PATH"), and without it clears the terminal for "cls" as terminfo says; UEFI runs
// the command in the UEFI Shell.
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

// Commits what the console wrote (commit_console), then ends the program with the low 8 bits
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

// Loads AX..DI from request, sets the carry flag for interrupt 15h (a BIOS that returns
// without touching the flags then reads as refusing, AH = C3h, the request's own) and
// clears it for every other, issues interrupt (low 8 bits of interrupt_number) and stores
// AX..DI and the carry into result. Per target: DOS issues the
// real interrupt; Linux and UEFI, which cannot reach a PC BIOS, answer interrupt 15h,
// AX = C301h with the kernel's or the firmware's watchdog and every other request as a BIOS
// without the function does (AH = 86h).
// WARNING: with interrupt 15h, AX = C301h this arms the machine's watchdog, which then
// restarts the machine after BX seconds. Nothing disarms it while the program runs (Linux
// stops it at the end of a run it did not restart: release_armed_watchdog, posix/).
void call_interrupt(uint16_t interrupt_number, const register_block *request,
                    register_block *result);

// After an accepted arming, a line that names what was armed where a target can arm more
// than one thing (Linux: the device, its driver and the delay it took); "" elsewhere.
// Per target.
const char *armed_watchdog_text();

// Whether the technician asked the program to stop, from the arming on (Linux: SIGINT,
// SIGTERM, SIGHUP or SIGQUIT; DOS: Ctrl-C or Ctrl-Break); false where a target takes no
// such request (UEFI). The countdown then ends at the second the restart is due, not
// before: an armed watchdog restarts the machine whether the program runs on or not. Per
// target.
bool stop_asked();

// The codes in AH of a refused arming: what a BIOS without the function gives (86h), what
// the Linux and UEFI platforms give, and what the logic itself gives for a delay of 0.
// Their meanings, in a technician's words, are the logic's (refusal_meaning, app/).
enum : uint8_t {
    // No device that can be armed; the delay not set as asked; the refusal's own stop of
    // the watchdog the open started; a BIOS without the function.
    refusal_no_device = 0x01,      refusal_no_permission = 0x02,  refusal_device_busy = 0x03,
    refusal_open_failed = 0x04,    refusal_not_a_watchdog = 0x05,
    refusal_delay_rejected = 0x06, refusal_timeout_fixed = 0x07,  refusal_timeout_changed = 0x08,
    refusal_setting_failed = 0x09,
    refusal_stop_failed = 0x0A,    refusal_cannot_stop = 0x0B,
    refusal_no_service = 0x86,
    // A BIOS that returned without touching the request (AH still C3h, the carry as set).
    refusal_unanswered = 0xC3,
};

// After call_interrupt refused the watchdog request (carry set): what the platform knows of
// the cause beyond the code in AH, in a technician's words (on Linux the device, what sysfs
// said and the error; on UEFI the firmware's status), or "" when it knows nothing more.
// Per target.
const char *refusal_detail();

// The countdown's schedule, in seconds after delay_value: the failure report comes when
// delay_value + countdown_report_after seconds have passed since the start, the end at
// delay_value + countdown_end_after. The countdown, the verdict and the DOS commit pacing
// all take it from here.
enum : int32_t { countdown_report_after = 1, countdown_end_after = 7 };

// ---- The run record ------------------------------------------------------------------------
// What the run found must survive the restart that ends it: the run keeps a small text file
// of one fact a line, which the verdict command (kespa_main with its own argument) reads
// after the restart. Where it lives, per target: DOS, LASTRUN.TXT beside KESPA.COM (the
// current folder where DOS gives no program path); Linux, /var/lib/kespa/last-run or the
// file KESPA_RECORD names; UEFI, \LASTRUN.TXT on the program's own volume. Its lines are
// written by the logic (app/record.cpp); the targets only store them.

// Starts a new record in place of the last run's, empty. False when it cannot be written (a
// write-protected or full medium, a link, not a regular file): the run goes on without one.
// It then leaves a mark that lasts as long as this boot does, where the target can keep one
// (Linux: a file under /run; DOS: the BIOS data area's communication bytes; UEFI: a
// volatile variable), so that read_record answers record_lost instead of letting an older
// run's record answer for this run. A record that another run still counting holds (Linux:
// its lock) is left alone, with no mark: that run's record answers for it. The run says on
// one line that it keeps no record, and why (app/record.cpp). On UEFI without a shell (the
// stick, a boot entry) a failure does not return: nothing is armed, the screen says why and
// holds, and the program ends (a flow nobody watches must not test at every boot). Per
// target.
bool begin_record();

// After begin_record failed: where the record is and why it could not be begun, in a
// technician's words (e.g. "A:\LASTRUN.TXT: the disk is write-protected"); after
// read_record answered record_lost, the why of the run that left the mark, where the mark
// keeps it (Linux); "" before any failure. Per target.
const char *record_failure();

// Adds data to the end of the record; nothing when there is none. A failed write ends the
// record for this run: the run goes on. Per target.
void write_record(const char *data, size_t length);

// Formats a line as console_print does and adds it to the record. Shared
// (platform/portable/record.cpp).
void record_print(const char *format, ...);

// Commits what the record holds to its disk, tagging that point (the countdown's second,
// or one of the tags below before it). wait: returns only once it is on the disk (before
// the arming and at the end of the run). Otherwise it never holds up the countdown, by the
// rules of the console's commits. Per target.
void commit_record(int32_t tag, bool wait);

// The tag of the latest commit known to be on the disk; record_tag_none while there is none.
// Per target.
int32_t record_committed_tag();

// The tags of the commits before the countdown's first second (0).
enum : int32_t { record_tag_none = -3, record_tag_begin = -2, record_tag_start = -1 };

// What read_record returns instead of a count.
enum : long {
    record_absent = -1, // there is none, or it cannot be read
    record_lost = -2,   // the latest run of this boot could not begin its record (the mark
                        // begin_record leaves); record_failure says why where it is known
};

// Reads the last run's record, at most capacity bytes, into buffer (not zero-terminated).
// Returns the count read, record_absent or record_lost. It follows the rules of the
// writing (no links, regular files only), reads at most capacity bytes and never waits on
// a file that does not end (a FIFO). Per target.
long read_record(char *buffer, size_t capacity);

// Marks the record's verdict as shown (adds a "shown" line to it), where the program was
// started without a shell or command line to ask for it (the UEFI stick). Per target.
void mark_record_shown();

// What call_interrupt arms on this target, in a few words for the record and the verdict
// ("BIOS INT 15h C3h", "/dev/watchdog (i6300ESB timer)", "UEFI firmware watchdog"). Per
// target.
const char *watchdog_name();

// The local date, "YYYY-MM-DD" and a zero byte (11 bytes), into buffer. Per target.
char *date_text(char *buffer);

// What this machine knows of the time since its last restart, for the verdict.
struct boot_facts {
    // Calendar time of this boot's first second (Linux), or of this program's start (DOS,
    // UEFI): the latest the restart can have come.
    int32_t first_second;
    bool first_second_is_boot;
    // Identifies this boot ("" where the target knows none); a record made in the same
    // boot tells that no restart came since.
    char boot_id[40];
    // Whether the watchdog's driver says it restarted this machine (Linux's boot status,
    // WDIOF_CARDRESET): -1 not known, 0 no, 1 yes.
    int card_reset;
    // Whether the driver tells its own restarts at all (Linux: WDIOF_CARDRESET among its
    // options, from sysfs or from the device armed in this run): only then does a
    // card_reset of 0 say that the watchdog did not restart the machine. False elsewhere.
    bool reports_card_reset;
};
void read_boot_facts(boot_facts *facts);

// ---- What each target provides to the shared code (platform/portable/console.cpp) ----------

// True when standard output is a character device (a terminal, the console, NUL).
bool standard_output_is_device();

// Whether "\n" goes out as CR LF: DOS and UEFI consoles and files take CR LF; on Linux it
// stays LF (a terminal adds the CR itself; pipes, logs and a lab's parser want LF alone).
bool line_end_takes_cr();

// Writes all of data to standard output; returns 0, or -1 when a write failed.
int write_standard_output(const char *data, size_t length);

// Commits the text written so far to the disk when standard output is a file or a block
// device; does nothing for a terminal, a pipe or a device, and reports no failure. It may
// return before the text is on the disk, or skip a commit of clock lines alone, where the
// target says so: it must never keep the countdown from reading the clock for seconds.
void commit_standard_output();

#endif
