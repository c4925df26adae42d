// IB700WDT.COM, test-only: a resident BIOS watchdog service for QEMU's PC, which has none
// (SeaBIOS answers INT 15h AH = C3h with AH = 86h). It drives QEMU's ISA watchdog card
// (-device ib700), which really resets the machine (ib700_bios_handlers.S).
//   IB700WDT          go resident: INT 15h AX = C301h arms the card for BX seconds
//   IB700WDT report   print the armings taken and refused since the install
#include <stddef.h>
#include <stdint.h>

#include "../../platform/dos/dos.h"
#include "../../platform/services.h"
#include "resident.h"

namespace {

struct ib700_record {
    char signature[8];
    uint32_t old_int15;
    uint16_t armed;
    uint16_t refused;
    uint16_t last_bx;
    uint16_t padding;
};
static_assert(offsetof(ib700_record, old_int15) == 8 && offsetof(ib700_record, armed) == 12 &&
              offsetof(ib700_record, last_bx) == 16 && sizeof(ib700_record) == 20);

} // namespace

extern "C" {
extern ib700_record ib700_state;
void ib700_int15();
}

namespace {

const resident_program ib700 = {"IB700WDT", 0x15, &ib700_state, sizeof ib700_state};

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "report")) {
        ib700_record record;
        if (read_resident(ib700, &record) == 0)
            return 1;
        console_print("armed %d refused %d bx %d\n", record.armed, record.refused,
                      record.last_bx);
        return 0;
    }
    if (argument_count != 1) {
        console_print("usage: IB700WDT [report]\n");
        return 1;
    }
    if (resident_segment(ib700) != 0) {
        console_print("IB700WDT is resident already\n");
        return 1;
    }
    hook_vector(0x15, ib700_int15, &ib700_state.old_int15);
    console_print("IB700WDT resident\n");
    go_resident();
}
