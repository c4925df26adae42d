// The wait between two readings under UEFI: the firmware idles (HLT in its idle loop, woken
// by its timer interrupt) until a one-shot timer event of 10 ms has fired, instead of the
// countdown calling GetTime back to back. GetTime tells no fraction of a second, so the
// wait cannot end right at the turn of one: the reading after it comes at most 10 ms (and
// the firmware's timer tick) after GetTime turned, which puts the failure report that much
// later than a spin would, far inside the second that separates it from a working
// watchdog's reset. Where the firmware refuses the event, the timer or the wait
// (WaitForEvent above TPL_APPLICATION), the wait returns at once: the countdown spins.
#include "../services.h"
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
