// What the DOS services share: DOS calls, far memory and the environment block.
#ifndef KESPA_PLATFORM_DOS_DOS_H
#define KESPA_PLATFORM_DOS_DOS_H

#include <stddef.h>
#include <stdint.h>

#include "../services.h"

// Room for a DOS path with its zero byte (DOS itself allows 128 bytes).
constexpr size_t dos_path_size = 128;

// INT 21h with the given registers; returns what DOS left in them.
register_block dos_call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

// The offset of a pointer into the program's one segment, as DOS wants it in DX or BX.
inline uint16_t near_offset(const void *pointer)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The program's segment (CS = DS = ES = SS = the PSP).
uint16_t own_segment();

// The byte at segment:offset, outside the program's segment.
uint8_t far_byte(uint16_t segment, uint16_t offset);
void set_far_byte(uint16_t segment, uint16_t offset, uint8_t value);
// The low word of the BIOS timer tick count (0040:006Ch, 18.2 a second), read whole. It
// goes back at midnight: only good for telling whether the tick has moved.
uint16_t bios_tick();
// The BIOS timer ticks, counting on across midnight (where the BIOS's own count goes back
// to 0 after bios_ticks_per_day): for the time between two readings.
constexpr uint32_t bios_ticks_per_day = 0x1800B0;
uint32_t run_tick();

// The interrupt vector (segment in the upper half, offset in the lower), read whole; and
// set whole, with interrupts held off, wherever it points.
uint32_t interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, uint32_t value);
// A vector pointing at a routine of this program.
uint32_t own_vector(void (*routine)());

// The entry routine the start-up calls with the argument list; its return value is the exit
// status. Each program's build names the routine that stands for it (kespa_dos_program's
// ENTRY): kespa_main for KESPA.COM, tool_main for the test and benchmark programs.
extern "C" int program_main(int argument_count, char **argument_list);

// Copies the value of the environment variable name (exact, upper-case name) into out.
// Returns false when it is unset. When the value does not fit, out holds its first
// capacity - 1 bytes and *whole is false; otherwise *whole is true.
bool environment_value(const char *name, char *out, size_t capacity, bool *whole);

// The program's own path, which DOS 3 and later put after the environment's double zero
// byte. Returns false where DOS gives none or it does not fit.
bool program_path(char *out, size_t capacity);

// How long the last commit of one file took and when it ended (BIOS ticks), for
// paced_commit. Zero: no commit yet.
struct commit_pacing {
    bool committed;
    uint32_t ticks;
    uint32_t end; // run_tick
};

// Commits the file open as handle to the disk (INT 21h AH = 68h; where DOS refuses it, a
// duplicate handle closed), and times it into *pacing. With may_skip, no commit is
// made while less time has passed since the last one ended than it took, nor one after
// which less time would be left before the countdown's next unskipped commit (see
// countdown_armed) than it took. Returns whether a commit was made and DOS reported it
// done.
bool paced_commit(uint16_t handle, commit_pacing *pacing, bool may_skip);

// The arming's request goes out with delay seconds, at the start time: the failure report
// comes delay + 1 s later and the end delay + 7 s later, each with a commit that is never
// skipped (commit.cpp).
void countdown_armed(uint16_t delay);

// From the arming on, Ctrl-C and Ctrl-Break ask the program to stop (stop_asked) instead
// of ending it (INT 23h and the BIOS's INT 1Bh, stop.S); once a run.
void take_stop_requests();

// Closes the run record (record.cpp) when it is open: the program's end.
void close_record();

// Puts back the vectors the run pointed at its own handlers (INT 1Bh and 23h from the
// arming on, INT 24h for the run record): the program's end.
void put_back_stop_vectors();
void put_back_critical_error_vector();

#endif
