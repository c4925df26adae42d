// The command interpreter's search order and its walk along "PATH", in bounded buffers.
// platform/portable/ holds code that compiles for every target, not only code all of
// them use: this is used by the DOS interpreter search (Linux runs only the one COMSPEC
// names; UEFI asks its shell).
#ifndef KESPA_PLATFORM_SEARCH_PATH_H
#define KESPA_PLATFORM_SEARCH_PATH_H

#include <stddef.h>

// Takes the next directory of the list at *cursor (entries separated by list_separator),
// writes directory, directory_separator and name into out, and advances *cursor.
// Empty entries, and entries whose path would not fit into capacity with its zero byte,
// are skipped. Returns false once the list has no entry left.
bool next_path_candidate(const char **cursor, char list_separator, char directory_separator,
                         const char *name, char *out, size_t capacity);

// The order, the same on every target: the program that "COMSPEC" names, then
// "command.com" as named, then "command.com" in each directory of "PATH" in turn. A target
// tries each candidate and stops at the first that runs or fails for good; which failures
// pass a candidate over (not found, access denied) is the target's own.
enum class search_stage { comspec, as_named, along_path, done };

struct interpreter_search {
    const char *comspec; // nullptr: not set, or not usable (cut short)
    const char *path;    // nullptr: not set; the walk advances it
    char list_separator;
    char directory_separator;
    search_stage stage;
};

interpreter_search start_interpreter_search(const char *comspec, const char *path,
                                            char list_separator, char directory_separator);

// Writes the next candidate, with its zero byte, into out; a "COMSPEC" that does not fit is
// passed over. Returns false once no candidate is left.
bool next_interpreter_candidate(interpreter_search *search, char *out, size_t capacity);

#endif
