// Files for the DOS test tools, through INT 21h.
#ifndef KESPA_HARNESS_DOS_TOOL_FILE_H
#define KESPA_HARNESS_DOS_TOOL_FILE_H

#include <stddef.h>

// Writes data at the end of the file name, creating it if need be. Returns false on any
// DOS error.
bool append_to_file(const char *name, const char *data, size_t length);

// Copies length bytes from segment:0 into the new (or emptied) file name.
bool copy_far_to_file(const char *name, unsigned segment, size_t length);

#endif
