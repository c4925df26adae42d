// What the resident DOS test and benchmark programs share (WDTSTUB, DOSSTUB, TICKSTUB,
// KBENCH, and the vectors of GLOVEBOX): interrupt vectors, staying resident, and finding and
// changing the resident copy. A later run of the same program finds it through a vector it
// hooked, and reaches its state at the offsets of its own copy, which are the same.
#ifndef KESPA_HARNESS_DOS_RESIDENT_H
#define KESPA_HARNESS_DOS_RESIDENT_H

#include <stddef.h>
#include <stdint.h>

#include "tool.h"

// A resident program: its name in what it says, the vector through which a later run finds
// the resident copy, and this copy's state (resident_state in resident.inc), which starts
// with the signature.
struct resident_program {
    const char *name;
    uint8_t found_through;
    const void *state;
    size_t state_size;
};
constexpr size_t signature_length = 8;

bool same_text(const char *a, const char *b);

// The mode among count names that the program's one argument names. -1 after saying
// "usage: USAGE" when it has not exactly one argument or the argument is none of them.
int chosen_mode(int argument_count, char **argument_list, const char *const names[],
                size_t count, const char *usage);
// Whether the program's one argument is word.
bool argument_is(int argument_count, char **argument_list, const char *word);

// The interrupt vector (segment in the upper half, offset in the lower).
uint32_t vector(uint8_t number);
// Points the vector at a handler of this program (INT 21h AH = 25h).
void set_vector(uint8_t number, void (*handler)());
// Puts back a vector read before, wherever it points.
void store_vector(uint8_t number, uint32_t value);
// Keeps the vector in *old, the field of this copy's state that handler chains to, then
// points the vector at handler. For a program that goes resident: nothing puts it back.
void hook_vector(uint8_t number, void (*handler)(), uint32_t *old);

// The segment of the resident copy: the one its vector points into, when that holds the
// same signature at the same offset as this copy's state. 0 when there is none.
uint16_t resident_segment(const resident_program &program);
// Copies the resident copy's state to copy (state_size bytes) and returns its segment; says
// "NAME is not resident" and returns 0 when there is none.
uint16_t read_resident(const resident_program &program, void *copy);

// Copies a field of this copy (length bytes at field) to the same offset of the resident
// copy at segment.
void store_in_resident(uint16_t segment, const void *field, size_t length);
// Sets count 16-bit fields of this copy's state to 0, and the same fields of the resident
// copy.
void forget_in_resident(uint16_t segment, uint16_t *const fields[], size_t count);
// Gives the resident copy of a program with modes its new mode (at mode_field, in this
// copy's state), forgets the counts given and says "NAME mode N". False, changing nothing,
// when there is no resident copy.
bool resident_takes_mode(const resident_program &program, uint16_t *mode_field, uint16_t mode,
                         uint16_t *const counts[], size_t count);

// Ends the program and keeps its whole image in memory, handlers and state (a few KiB).
[[noreturn]] void go_resident();
// Says "NAME resident, mode N" and goes resident.
[[noreturn]] void go_resident_in_mode(const resident_program &program, uint16_t mode);

#endif
