#include "command_tail.h"

namespace {

bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}

struct tail_cursor {
    const char *tail;
    size_t length;
    size_t at;
};

// Copies the argument at cursor->at into out, zero-terminated, and moves past it. Returns
// the bytes used in out, the zero byte included, or 0 when the argument did not fit into
// capacity. Counting what was copied, not scanning for the zero byte, keeps a zero byte
// typed into the tail from misleading the caller.
size_t take_argument(tail_cursor *cursor, char *out, size_t capacity)
{
    size_t used = 0;
    bool quoted = false;
    bool fits = capacity > 0;
    while (cursor->at < cursor->length) {
        char character = cursor->tail[cursor->at];
        if (!quoted && is_blank(character))
            break;
        ++cursor->at;
        if (character == '"') {
            quoted = !quoted;
        } else if (used + 1 < capacity) {
            out[used++] = character;
        } else {
            fits = false;
        }
    }
    if (!fits)
        return 0;
    out[used] = '\0';
    return used + 1;
}

size_t tail_length(const char *tail, size_t length)
{
    if (length > command_tail_limit)
        length = command_tail_limit;
    for (size_t i = 0; i < length; ++i) {
        if (tail[i] == '\r')
            return i;
    }
    return length;
}

} // namespace

int split_command_tail(const char *tail, size_t length, const char *program_name, char *text,
                       size_t text_capacity, char **arguments, size_t argument_capacity)
{
    if (argument_capacity < 2)
        return 0;
    tail_cursor cursor = {tail, tail_length(tail, length), 0};

    size_t count = 0;
    arguments[count++] = const_cast<char *>(program_name);
    size_t text_used = 0;
    while (count + 1 < argument_capacity) {
        while (cursor.at < cursor.length && is_blank(tail[cursor.at]))
            ++cursor.at;
        if (cursor.at == cursor.length)
            break;
        char *out = text + text_used;
        size_t used = take_argument(&cursor, out, text_capacity - text_used);
        if (used == 0)
            break;
        text_used += used;
        arguments[count++] = out;
    }
    arguments[count] = nullptr;
    return static_cast<int>(count);
}
