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

// The handlers (ib700_bios_handlers.S).
extern "C" void ib700_int15();

// The state, as ib700_bios_handlers.S lays it out.
extern "C" struct ib700_record {
    char signature[8];
    uint32_t old_int15;
    uint16_t armed;
    uint16_t refused;
    uint16_t last_bx;
    uint16_t padding;
} ib700_state;
static_assert(offsetof(ib700_record, old_int15) == 8 && offsetof(ib700_record, armed) == 12 &&
              offsetof(ib700_record, last_bx) == 16 && sizeof(ib700_record) == 20);

namespace {

const resident_program ib700 = {"IB700WDT", 0x15, &ib700_state, sizeof ib700_state,
                                {{0x15, ib700_int15, &ib700_state.old_int15}}};

int report(uint16_t)
{
    console_print("armed %d refused %d bx %d\n", ib700_state.armed, ib700_state.refused,
                  ib700_state.last_bx);
    return 0;
}

} // namespace

int tool_main(int argument_count, char **argument_list)
{
    if (argument_is(argument_count, argument_list, "report"))
        return report_resident(ib700, report);
    if (argument_count != 1) {
        console_print("usage: IB700WDT [report]\n");
        return 1;
    }
    if (resident_segment(ib700) != 0) {
        console_print("IB700WDT is resident already\n");
        return 1;
    }
    install_resident(ib700);
}
