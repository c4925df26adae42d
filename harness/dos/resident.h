// What the resident DOS test and benchmark programs share (WDTSTUB, DOSSTUB, KBENCH, and the
// vectors of GLOVEBOX): interrupt vectors, staying resident, and finding and changing the
// resident copy. A later run of the same program finds it through a vector it hooked, and
// reaches its state at the offsets of its own copy, which are the same.
#ifndef KESPA_HARNESS_DOS_RESIDENT_H
#define KESPA_HARNESS_DOS_RESIDENT_H

#include <stddef.h>
#include <stdint.h>

#include "tool.h"

bool same_text(const char *a, const char *b);

// The interrupt vector (segment in the upper half, offset in the lower).
uint32_t vector(uint8_t number);
// Points the vector at a handler of this program (INT 21h AH = 25h).
void set_vector(uint8_t number, void (*handler)());
// Puts back a vector read before, wherever it points.
void store_vector(uint8_t number, uint32_t value);

// The segment that vector number points into when it holds the resident copy: the same
// signature at the same offset as this copy's. 0 when it does not.
uint16_t resident_segment(uint8_t number, const char *signature, size_t length);

// Copies a field of this copy (length bytes at field) to the same offset of the resident
// copy at segment.
void store_in_resident(uint16_t segment, const void *field, size_t length);

// Ends the program and keeps its whole image in memory, handlers and state (a few KiB).
[[noreturn]] void go_resident();

#endif
