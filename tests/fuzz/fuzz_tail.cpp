// The DOS command-tail splitter on any tail, with lying length bytes and any storage size.
//
// Input: the length byte as DOS would put it at PSP:80h, a byte choosing the storage (the
// full size, or a smaller text and slot count), then the tail's bytes (at most 127 are used,
// as the PSP holds; a CR among them may end the tail or not).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../platform/portable/command_tail.h"
#include "fuzz_input.h"

namespace {

const char program_name[] = "C:\\KESPA.COM";
const char unwritten = '\x5a';

[[noreturn]] void fault(const char *what, const std::string &tail)
{
    fprintf(stderr, "fuzz_tail: %s; tail:", what);
    for (char c : tail)
        fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    fprintf(stderr, "\n");
    abort();
}

// The arguments as a second reading of the rules gives them: a run of bytes that are not
// blanks outside quotes, quotes toggling and left out.
std::vector<std::string> reference_split(const std::string &tail, size_t length)
{
    std::string used = tail.substr(0, length < command_tail_limit ? length : command_tail_limit);
    used = used.substr(0, used.find('\r'));
    std::vector<std::string> result;
    bool in_argument = false;
    bool quoted = false;
    for (char c : used) {
        bool blank = c == ' ' || c == '\t';
        if (blank && !quoted) {
            in_argument = false;
            continue;
        }
        if (!in_argument)
            result.emplace_back();
        in_argument = true;
        if (c == '"')
            quoted = !quoted;
        else
            result.back() += c;
    }
    return result;
}

void check_split(const std::string &tail, char filler, uint8_t length_byte, size_t text_capacity,
                 size_t slots)
{
    // The PSP always holds 127 bytes after the length byte; the storage has exactly its size.
    char *psp_tail = static_cast<char *>(malloc(command_tail_limit));
    memset(psp_tail, filler, command_tail_limit);
    memcpy(psp_tail, tail.data(), tail.size());
    char *text = static_cast<char *>(malloc(text_capacity == 0 ? 1 : text_capacity));
    memset(text, unwritten, text_capacity);
    char **arguments = static_cast<char **>(malloc((slots == 0 ? 1 : slots) * sizeof(char *)));
    memset(arguments, unwritten, slots * sizeof(char *));

    int count = split_command_tail(psp_tail, length_byte, program_name, text, text_capacity,
                                   arguments, slots);
    std::string whole(psp_tail, command_tail_limit);
    std::vector<std::string> expected = reference_split(whole, length_byte);

    if (slots < 2) {
        if (count != 0)
            fault("no room for the name and the null pointer, yet a count", tail);
        for (size_t i = 0; i < slots * sizeof(char *); ++i)
            if (reinterpret_cast<char *>(arguments)[i] != unwritten)
                fault("a slot written without room", tail);
        for (size_t i = 0; i < text_capacity; ++i)
            if (text[i] != unwritten)
                fault("text written without room for the list", tail);
    } else {
        if (count < 1 || static_cast<size_t>(count) + 1 > slots)
            fault("count outside the storage", tail);
        if (arguments[0] != program_name || arguments[count] != nullptr)
            fault("name or closing null pointer missing", tail);
        size_t taken = static_cast<size_t>(count) - 1;
        if (taken > expected.size())
            fault("more arguments than the tail holds", tail);
        const char *next_free = text;
        for (size_t i = 0; i < taken; ++i) {
            const char *argument = arguments[i + 1];
            const std::string &want = expected[i];
            if (argument < next_free || argument + want.size() + 1 > text + text_capacity)
                fault("argument outside the text storage or overlapping", tail);
            if (memcmp(argument, want.data(), want.size()) != 0 || argument[want.size()] != '\0')
                fault("argument differs from the tail's", tail);
            if (memchr(argument, '"', want.size()) != nullptr)
                fault("a quote left in an argument", tail);
            next_free = argument + want.size() + 1;
        }
        // An argument is dropped, with all after it, only when it does not fit.
        if (taken < expected.size()) {
            bool no_slot = static_cast<size_t>(count) + 1 == slots;
            bool no_text = next_free + expected[taken].size() + 1 > text + text_capacity;
            if (!no_slot && !no_text)
                fault("an argument dropped that fits", tail);
        }
        bool full_storage = text_capacity >= command_tail_text_size &&
                            slots >= command_tail_argument_slots;
        if (full_storage && taken != expected.size())
            fault("the full storage does not hold every argument", tail);
    }
    free(arguments);
    free(text);
    free(psp_tail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in = {data, size, 0};
    uint8_t length_byte = take_byte(&in);
    uint8_t storage = take_byte(&in);
    std::string tail = take_rest(&in).substr(0, command_tail_limit);
    // What a lying length byte reaches past the bytes given: a CR, as DOS leaves after the
    // tail, or leftovers of an earlier, longer one.
    char filler = storage & 0x40 ? 'A' : '\r';

    check_split(tail, filler, length_byte, command_tail_text_size, command_tail_argument_slots);
    if (storage & 0x80)
        check_split(tail, filler, length_byte, storage % 32u, (storage >> 3) % 5u);
    else
        check_split(tail, filler, length_byte, storage % (command_tail_text_size + 1),
                    storage % (command_tail_argument_slots + 1));
    return 0;
}
