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
        if (**cursor == list_separator)
            ++*cursor;
        if (entry_length == 0)
            continue;

        char last = entry[entry_length - 1];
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
