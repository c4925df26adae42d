// The command interpreter through DOS EXEC, sought in the shared order
// (portable/search_path.h).
#include "../portable/image_services.h"
#include "../portable/search_path.h"
#include "../services.h"
#include "dos.h"

namespace {

// The EXEC parameter block: the environment to copy (0: ours), the command tail and the
// two FCBs, as far pointers.
struct exec_parameters {
    uint16_t environment;
    uint16_t tail_offset;
    uint16_t tail_segment;
    uint16_t first_fcb_offset;
    uint16_t first_fcb_segment;
    uint16_t second_fcb_offset;
    uint16_t second_fcb_segment;
};
static_assert(sizeof(exec_parameters) == 14);

// Length byte, at most 126 characters, carriage return.
char interpreter_tail[128];
// The settings the search reads and the candidate tried, kept off the small stack (and off
// the caller's frame, where each of its variables would take more bytes to reach).
char comspec_setting[dos_path_size];
char path_setting[256];
char candidate[dos_path_size];
exec_parameters parameters;

// Builds " /c " + command + CR. Returns false when it does not fit: a cut command would
// run something else.
bool build_tail(const char *command)
{
    const char prefix[] = " /c ";
    size_t length = 0;
    for (size_t i = 0; prefix[i] != '\0'; ++i)
        interpreter_tail[1 + length++] = prefix[i];
    for (; *command != '\0'; ++command) {
        if (length == sizeof interpreter_tail - 2)
            return false;
        interpreter_tail[1 + length++] = *command;
    }
    interpreter_tail[0] = static_cast<char>(length);
    interpreter_tail[1 + length] = '\r';
    return true;
}

// Not found (2 file, 3 directory) or access denied (5): the search goes on.
bool search_goes_on(uint16_t error)
{
    return error == 2 || error == 3 || error == 5;
}

// Runs program with the tail built before; returns its return code, or -1 with *error
// holding the DOS error when it did not start. issue_interrupt (interrupt.S) keeps every
// register and SS:SP, which DOS 2 loses in EXEC.
int run_interpreter(const char *program, uint16_t *error)
{
    uint16_t segment = own_segment();
    parameters = {0, near_offset(interpreter_tail), segment, 0x5C, segment, 0x6C, segment};
    register_block exec = dos_call(0x4B00, near_offset(&parameters), 0, near_offset(program));
    if (exec.carry != 0) {
        *error = exec.ax;
        return -1;
    }
    *error = 0;
    return dos_call(0x4D00).ax & 0xFF;
}

// Tries program: true when the search stops there, the interpreter having run or failed for
// good; *code is then the result.
bool search_stops_at(const char *program, int *code)
{
    uint16_t error = 0;
    *code = run_interpreter(program, &error);
    return !search_goes_on(error);
}

// Only a program can be the interpreter: DOS loads any other file (a text, CONFIG.SYS) as
// a .COM image and runs its bytes. The name must end in ".COM" or ".EXE", any case.
bool names_program(const char *path)
{
    uint32_t extension = extension_of(path);
    return extension == extension_code(".com") || extension == extension_code(".exe");
}

// The vectors an interpreter may leave changed, kept around its run: FreeCOM's
// COMMAND /C leaves INT 0 (divide error) pointing into its own freed memory; 23h and 24h
// are the ones DOS hands to a program.
const uint8_t kept_vectors[] = {0x00, 0x23, 0x24};
uint32_t kept_values[sizeof kept_vectors];

// Drops the last entry of a list that was cut, so that no partial directory is tried.
void drop_cut_entry(char *list)
{
    size_t end = 0;
    for (size_t i = 0; list[i] != '\0'; ++i) {
        if (list[i] == ';')
            end = i;
    }
    list[end] = '\0';
}

} // namespace

int run_command(const char *command)
{
    if (!build_tail(command))
        return -1;

    // A "COMSPEC" cut short would name another program: it is not used.
    bool whole = false;
    bool comspec_set = environment_value("COMSPEC", comspec_setting, sizeof comspec_setting,
                                         &whole) &&
                       whole;
    bool path_set = environment_value("PATH", path_setting, sizeof path_setting, &whole);
    if (path_set && !whole)
        drop_cut_entry(path_setting);
    interpreter_search search = start_interpreter_search(
        comspec_set ? comspec_setting : nullptr, path_set ? path_setting : nullptr, ';', '\\');

    for (size_t i = 0; i < sizeof kept_vectors; ++i)
        kept_values[i] = interrupt_vector(kept_vectors[i]);
    int code = -1;
    while (next_interpreter_candidate(&search, candidate, sizeof candidate)) {
        if (names_program(candidate) && search_stops_at(candidate, &code))
            break;
    }
    for (size_t i = 0; i < sizeof kept_vectors; ++i)
        set_interrupt_vector(kept_vectors[i], kept_values[i]);
    return code;
}
