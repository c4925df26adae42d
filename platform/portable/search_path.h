// Walks a "PATH" list for the command interpreter, in bounded buffers.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by the DOS and Linux interpreter search.
#ifndef KESPA_PLATFORM_SEARCH_PATH_H
#define KESPA_PLATFORM_SEARCH_PATH_H

#include <stddef.h>

// Takes the next directory of the list at *cursor (entries separated by list_separator),
// writes directory, directory_separator and name into out, and advances *cursor.
// Empty entries, and entries whose path would not fit into capacity with its zero byte,
// are skipped. Returns false once the list has no entry left.
bool next_path_candidate(const char **cursor, char list_separator, char directory_separator,
                         const char *name, char *out, size_t capacity);

#endif
