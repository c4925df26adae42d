// The wait between two readings under UEFI: the firmware idles (its timer interrupt, then
// HLT in its idle loop) until a one-shot timer event of 10 ms has fired, instead of the
// countdown calling GetTime back to back. GetTime turns its second at most 10 ms before the
// reading after the wait, so the failure report comes at most 10 ms later than it would
// from a spin; nothing that matters to the verdict is that fine. Where the firmware
// refuses the event, the timer or the wait (WaitForEvent above TPL_APPLICATION), the wait
// returns at once: the countdown spins as it did.
#include "../dos_services.h"
#include "uefi.h"

namespace {

const uint64_t timer_period = 100000; // 100 ns units: 10 ms

} // namespace

void wait_for_clock()
{
    efi_boot_services *boot = uefi_system->boot_services;
    efi_event timer = nullptr;
    if (efi_failed(boot->create_event(efi_event_timer, 0, nullptr, nullptr, &timer)))
        return;
    // A fresh event each time, closed before returning: nothing of it outlives the wait,
    // nor the program.
    if (!efi_failed(boot->set_timer(timer, efi_timer_relative, timer_period))) {
        uint64_t index = 0;
        boot->wait_for_event(1, &timer, &index);
    }
    boot->close_event(timer);
}
