// What the resident DOS test and benchmark programs share (WDTSTUB, DOSSTUB, TICKSTUB,
// KBENCH, and the vectors of GLOVEBOX): interrupt vectors, staying resident, and finding and
// changing the resident copy. A later run of the same program finds it through a vector it
// hooked, and reaches its state at the offsets of its own copy, which are the same.
#ifndef KESPA_HARNESS_DOS_RESIDENT_H
#define KESPA_HARNESS_DOS_RESIDENT_H

#include <stddef.h>
#include <stdint.h>

#include "tool.h"

// A vector a resident program takes over: its number, the handler, and the field of the
// program's state that the handler chains to.
struct resident_hook {
    uint8_t number;
    void (*handler)();
    uint32_t *old;
};

// A resident program: its name in what it says, the vector through which a later run finds
// the resident copy, this copy's state (resident_state in resident.inc), which starts with
// the signature, and the vectors it takes over, in order (up to three). One with modes also
// names them ("count|mask"), and may give its state's mode field and the 16-bit counts that a
// new mode forgets.
struct resident_program {
    const char *name;
    uint8_t found_through;
    void *state;
    size_t state_size;
    resident_hook hooks[3];
    const char *modes = "";
    uint16_t *mode = nullptr;
    uint16_t *counts[4] = {};
};
constexpr size_t signature_length = 8;

bool same_text(const char *a, const char *b);

// The mode among the program's that its one argument names. -1 after saying
// "usage: NAME MODE|...|report" when it has not exactly one argument or names none of them.
int chosen_mode(const resident_program &program, int argument_count, char **argument_list);
// Whether the program's one argument is word.
bool argument_is(int argument_count, char **argument_list, const char *word);

// The interrupt vector (segment in the upper half, offset in the lower).
uint32_t vector(uint8_t number);
// Points the vector at a handler of this program (INT 21h AH = 25h).
void set_vector(uint8_t number, void (*handler)());
// Puts back a vector read before, wherever it points.
void store_vector(uint8_t number, uint32_t value);

// The segment of the resident copy: the one its vector points into, when that holds the
// same signature at the same offset as this copy's state. 0 when there is none.
uint16_t resident_segment(const resident_program &program);
// A report: copies the resident copy's state over this copy's, then report(its segment)
// prints it and forgets what it should there. Status 1 after "NAME is not resident".
int report_resident(const resident_program &program, int (*report)(uint16_t segment));

// Copies a field of this copy (length bytes at field) to the same offset of the resident
// copy at segment.
void store_in_resident(uint16_t segment, const void *field, size_t length);
// Sets count 16-bit fields of this copy's state to 0, and the same fields of the resident
// copy.
void forget_in_resident(uint16_t segment, uint16_t *const fields[], size_t count);
// Gives the resident copy of a program with modes its new mode, forgets its counts there and
// says "NAME mode N" (nothing for a program without a mode field); the first time, with no
// resident copy, installs this copy in that mode. Status 0.
int take_mode(const resident_program &program, uint16_t mode);
// The entry of a program with modes: "report" is report_resident's; a mode's name, take_mode's;
// status 1 after the usage otherwise.
int resident_main(const resident_program &program, int argument_count, char **argument_list,
                  int (*report)(uint16_t segment));

// Takes over the program's vectors, says "NAME resident" (", mode N" with modes), ends the
// program and keeps its whole image in memory, handlers and state (a few KiB).
[[noreturn]] void install_resident(const resident_program &program);

#endif
