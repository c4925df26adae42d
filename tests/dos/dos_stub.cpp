// DOSSTUB.COM, test-only: a resident stand-in in front of DOS's INT 21h (dos_stub_handlers.S).
//   DOSSTUB record          go resident and record the calls about standard output
//   DOSSTUB floppy          go resident and record, and make each commit of handle 1 take
//                           1.5 s (28 ticks), as a floppy's does
//   DOSSTUB full            go resident and record, and answer every write to handle 1
//                           with 0 bytes written and the carry clear, as DOS does when the
//                           disk is full; the writes never reach DOS
//   DOSSTUB refuse PATH     also refuse every EXEC of PATH (the name as the program passes
//                           it, case ignored) with "access denied", which DOSBox never gives
//   DOSSTUB protect PATH    also make every create and open for writing of a file whose path
//                           starts with PATH (case ignored) meet a write-protected disk: a
//                           critical error (INT 24h), which DOSBox never raises, then error
//                           83; the shell's handler stands in as one that says "Abort, Retry,
//                           Fail?" and counts the prompts
//   DOSSTUB report          print what was recorded since the last report (with the tick
//                           each of the first 16 commits of handle 1 began), and forget it;
//                           a full disk ends first, so that the report can be written
// Install it after other programs that hook INT 21h: report finds it through that vector.
// The counts are 16 bits: records of short runs.
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "../../harness/dos/resident.h"

// The handlers (dos_stub_handlers.S).
extern "C" void dos_stub_int21(), dos_stub_prompt();

// The state, as dos_stub_handlers.S lays it out.
extern "C" struct dos_stub_record {
    char signature[8];
    uint16_t refusals;
    uint16_t queries;
    uint16_t device_answers;
    uint16_t writes;
    uint16_t commits;
    uint16_t commit_wait;
    uint32_t old_int21;
    char refused_path[128];
    uint16_t disk_full;
    uint16_t alignment;
    uint16_t protect;
    uint16_t critical_errors;
    uint16_t prompts;
    uint16_t last_answer;
    uint32_t commit_ticks[16];
} dos_stub_state;
static_assert(offsetof(dos_stub_record, refusals) == 8 && offsetof(dos_stub_record, commits) == 16);
static_assert(offsetof(dos_stub_record, old_int21) == 20 &&
              offsetof(dos_stub_record, refused_path) == 24 &&
              offsetof(dos_stub_record, disk_full) == 152 &&
              offsetof(dos_stub_record, protect) == 156 &&
              offsetof(dos_stub_record, last_answer) == 162 &&
              offsetof(dos_stub_record, commit_ticks) == 164 && sizeof(dos_stub_record) == 228);

namespace {

const resident_program dos_stub = {"DOSSTUB", 0x21, &dos_stub_state, sizeof dos_stub_state,
                                   {{0x21, dos_stub_int21, &dos_stub_state.old_int21}}};

// The last answer of a critical error handler, before the first.
constexpr uint16_t no_answer = 0xFFFF;

int report(uint16_t segment)
{
    dos_stub_state.disk_full = 0;
    store_in_resident(segment, &dos_stub_state.disk_full, sizeof dos_stub_state.disk_full);
    console_print("refused %d queries %d device %d writes %d commits %d critical %d prompts %d "
                  "answer %d\n",
                  dos_stub_state.refusals, dos_stub_state.queries, dos_stub_state.device_answers,
                  dos_stub_state.writes, dos_stub_state.commits, dos_stub_state.critical_errors,
                  dos_stub_state.prompts, static_cast<int16_t>(dos_stub_state.last_answer));
    // The ticks at which the first commits began.
    uint16_t ticked = dos_stub_state.commits < 16 ? dos_stub_state.commits : 16;
    console_print("commit ticks");
    for (uint16_t i = 0; i < ticked; ++i) {
        uint32_t tick = dos_stub_state.commit_ticks[i];
        console_print(" %4.4x%4.4x", static_cast<uint16_t>(tick >> 16), static_cast<uint16_t>(tick));
    }
    console_print("\n");
    commit_console();
    // Forgotten after the printing, whose own calls are then forgotten too.
    uint16_t *const counts[] = {&dos_stub_state.refusals,        &dos_stub_state.queries,
                                &dos_stub_state.device_answers,  &dos_stub_state.writes,
                                &dos_stub_state.commits,         &dos_stub_state.critical_errors,
                                &dos_stub_state.prompts};
    forget_in_resident(segment, counts, 7);
    dos_stub_state.last_answer = no_answer;
    store_in_resident(segment, &dos_stub_state.last_answer, sizeof dos_stub_state.last_answer);
    return 0;
}

[[noreturn]] void install(const char *path, uint16_t commit_wait, bool disk_full = false,
                          bool protect = false)
{
    dos_stub_state.commit_wait = commit_wait;
    dos_stub_state.disk_full = disk_full ? 1 : 0;
    dos_stub_state.protect = protect ? 1 : 0;
    dos_stub_state.last_answer = no_answer;
    size_t length = 0;
    for (; path[length] != '\0' && length + 1 < sizeof dos_stub_state.refused_path; ++length) {
        char c = path[length];
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
        dos_stub_state.refused_path[length] = upper;
    }
    dos_stub_state.refused_path[length] = '\0';
    // DOS sets the critical error vector from PSP:12h when a program ends, resident or
    // not: the stand-in for the shell's handler stays there for the programs after this.
    if (protect) {
        uint16_t prompt = near_offset(reinterpret_cast<const void *>(dos_stub_prompt));
        *reinterpret_cast<volatile uint32_t *>(0x12) =
            static_cast<uint32_t>(own_segment()) << 16 | prompt;
    }
    console_print("%s \"%s\", commits wait %d ticks\n", protect ? "protecting" : "refusing",
                  dos_stub_state.refused_path, commit_wait);
    install_resident(dos_stub);
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    const char *command = argument_count >= 2 ? argument_list[1] : "";
    if (argument_is(argument_count, argument_list, "report"))
        return report_resident(dos_stub, report);
    if (resident_segment(dos_stub) == 0) {
        if (argument_count == 2 && same_text(command, "record"))
            install("", 0);
        if (argument_count == 2 && same_text(command, "floppy"))
            install("", 28);
        if (argument_count == 2 && same_text(command, "full"))
            install("", 0, true);
        if (argument_count == 3 && same_text(command, "refuse"))
            install(argument_list[2], 0);
        if (argument_count == 3 && same_text(command, "protect"))
            install(argument_list[2], 0, false, true);
    }
    console_print("usage: DOSSTUB record|floppy|full|refuse PATH|protect PATH|report (once "
                  "resident, it stays as it is)\n");
    return 1;
}
