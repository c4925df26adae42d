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
// The low word of the BIOS timer tick count (0040:006Ch, 18.2 a second), read whole.
uint16_t bios_tick();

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
    uint16_t ticks;
    uint16_t end;
};

// Commits the file open as handle to the disk (INT 21h AH = 68h; where DOS refuses it, a
// duplicate handle closed), and times it into *pacing. With may_skip, no commit is
// made while less time has passed since the last one ended than it took. Returns whether
// a commit was made and DOS reported it done.
bool paced_commit(uint16_t handle, commit_pacing *pacing, bool may_skip);

// Closes the run record (record.cpp) when it is open: the program's end.
void close_record();

#endif
