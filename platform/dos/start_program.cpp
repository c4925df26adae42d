// From the start-up (start.S) to the program's entry routine: the argument list from the
// command tail.
#include "../portable/command_tail.h"
#include "../services.h"
#include "dos.h"

namespace {

char program_name[dos_path_size];
char argument_text[command_tail_text_size];
char *argument_list[command_tail_argument_slots];

} // namespace

extern "C" [[noreturn]] void start_program()
{
    const char *name = program_path(program_name, sizeof program_name) ? program_name : "KESPA";
    // PSP:80h holds the tail's length, the tail and a carriage return.
    const char *tail = reinterpret_cast<const char *>(0x81);
    size_t length = *reinterpret_cast<const volatile uint8_t *>(0x80);
    int count = split_command_tail(tail, length, name, argument_text, sizeof argument_text,
                                   argument_list, command_tail_argument_slots);
    terminate(program_main(count, argument_list));
}
