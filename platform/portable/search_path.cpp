/*
 * Produces the paths at which to look for the command interpreter, one per call, each built in the
 * caller's buffer. The search remembers its place between calls: the stage moves on before a
 * single candidate is tried, while the directory walk moves the path pointer itself. The strings
 * are not copied, so they must outlive the search.
 */
#include "search_path.h"

bool next_path_candidate(const char **cursor, char list_separator, char directory_separator,
                         const char *name, char *out, size_t capacity)
{
    size_t name_length = 0;
    while (name[name_length] != '\0')
        ++name_length;

    while (**cursor != '\0') {
        const char *entry = *cursor;
        size_t entry_length = 0;
        while (entry[entry_length] != '\0' && entry[entry_length] != list_separator)
            ++entry_length;
        *cursor = entry + entry_length;
        // Stepping over the separator before any skip below lets a passed-over entry never be read
        // again.
        if (**cursor == list_separator)
            ++*cursor;
        if (entry_length == 0)
            continue;

        char last = entry[entry_length - 1];
        // With '\' as separator, "C:\" and "command.com" join without a second one: 3 + 0 + 11 + 1
        // needs a capacity of 15.
        size_t separator_length = (last == directory_separator || last == '/') ? 0 : 1;
        if (entry_length + separator_length + name_length + 1 > capacity)
            continue;

        size_t at = 0;
        for (size_t i = 0; i < entry_length; ++i)
            out[at++] = entry[i];
        if (separator_length != 0)
            out[at++] = directory_separator;
        for (size_t i = 0; i < name_length; ++i)
            out[at++] = name[i];
        out[at] = '\0';
        return true;
    }
    return false;
}

namespace {

const char interpreter_name[] = "command.com";

bool copy_whole(const char *text, char *out, size_t capacity)
{
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    // Tested before the first write, so a text that does not fit leaves out untouched.
    if (length + 1 > capacity)
        return false;
    for (size_t i = 0; i <= length; ++i)
        out[i] = text[i];
    return true;
}

} // namespace

interpreter_search start_interpreter_search(const char *comspec, const char *path,
                                            char list_separator, char directory_separator)
{
    return {comspec, path, list_separator, directory_separator, search_stage::comspec};
}

bool next_interpreter_candidate(interpreter_search *search, char *out, size_t capacity)
{
    if (search->stage == search_stage::comspec) {
        // Set before the attempt: a COMSPEC that is unset or too long falls through to the bare
        // name within the same call.
        search->stage = search_stage::as_named;
        if (search->comspec != nullptr && copy_whole(search->comspec, out, capacity))
            return true;
    }
    if (search->stage == search_stage::as_named) {
        search->stage = search_stage::along_path;
        if (copy_whole(interpreter_name, out, capacity))
            return true;
    }
    if (search->stage == search_stage::along_path) {
        if (search->path != nullptr &&
            next_path_candidate(&search->path, search->list_separator,
                                search->directory_separator, interpreter_name, out, capacity))
            return true;
        // Reached only once the list is absent or used up; until then the stage stays and each
        // call takes a further directory.
        search->stage = search_stage::done;
    }
    return false;
}
