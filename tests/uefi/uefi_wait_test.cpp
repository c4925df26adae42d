// The wait between two readings under UEFI, against scripted Boot Services: a one-shot
// 10 ms timer event, waited for and closed; where the firmware refuses a step, no wait and
// nothing left open.
#include <gtest/gtest.h>

#include <string>

#include "../../platform/services.h"
#include "../../platform/uefi/uefi.h"
#include "fake_firmware.h"

efi_handle uefi_image;
efi_system_table *uefi_system;

namespace {

// Shared by the fakes and the tests: the three statuses are what the fakes answer, success unless
// a test changes them, and the other fields record what the code under test asked for. It is a
// global because the fakes are plain functions whose signatures have no room for a test context.
struct firmware_script {
    std::string calls; // one letter a call: c create, s set, w wait, x close
    efi_status create_status = efi_success;
    efi_status set_status = efi_success;
    efi_status wait_status = efi_success;
    uint32_t type = 0;
    uint32_t timer_type = 0;
    uint64_t trigger = 0;
    uint64_t event_count = 0;
    // Goes up only when a create succeeds and down on every close, so a leaked event leaves 1 and
    // a second close, or one after a refused create, leaves -1.
    int open_events = 0;
    bool waited_on_created = false;
    bool closed_created = false;
};
firmware_script script;
int the_event; // its address is the event handed out

efi_status EFI_API fake_create_event(uint32_t type, uint64_t, void *, void *, efi_event *event)
{
    script.calls += 'c';
    script.type = type;
    // A refusal returns before the event is written or counted, so the caller gets no handle that
    // it could close.
    if (efi_failed(script.create_status))
        return script.create_status;
    *event = &the_event;
    ++script.open_events;
    return efi_success;
}

efi_status EFI_API fake_set_timer(efi_event event, uint32_t type, uint64_t trigger)
{
    script.calls += 's';
    EXPECT_EQ(event, &the_event);
    script.timer_type = type;
    script.trigger = trigger;
    return script.set_status;
}

efi_status EFI_API fake_wait_for_event(uint64_t count, efi_event *events, uint64_t *index)
{
    script.calls += 'w';
    script.event_count = count;
    // The count is tested first so that events[0] is not read from an empty list.
    script.waited_on_created = count >= 1 && events[0] == &the_event;
    *index = 0;
    return script.wait_status;
}

efi_status EFI_API fake_close_event(efi_event event)
{
    script.calls += 'x';
    script.closed_created = event == &the_event;
    --script.open_events;
    return efi_success;
}

void put_in_timer_fakes(fake_firmware &firmware)
{
    // Clears the calls and statuses left by an earlier test, since the script outlives each one.
    script = firmware_script{};
    efi_boot_services &boot = firmware.boot;
    boot.create_event = fake_create_event;
    boot.set_timer = fake_set_timer;
    boot.wait_for_event = fake_wait_for_event;
    boot.close_event = fake_close_event;
}
using uefi_wait = with_fakes<put_in_timer_fakes>;

} // namespace

TEST_F(uefi_wait, a_ten_millisecond_timer_event_waited_for_then_closed)
{
    wait_for_clock();
    EXPECT_EQ(script.calls, "cswx");
    EXPECT_EQ(script.type, 0x80000000u) << "EVT_TIMER, no notification";
    EXPECT_EQ(script.timer_type, 2u) << "TimerRelative: fires once";
    EXPECT_EQ(script.trigger, 100000u) << "10 ms in 100 ns units";
    EXPECT_EQ(script.event_count, 1u);
    EXPECT_TRUE(script.waited_on_created);
    EXPECT_TRUE(script.closed_created);
    EXPECT_EQ(script.open_events, 0);
    // The script is not reset in between, so the second wait's letters are appended to the
    // first's.
    wait_for_clock();
    EXPECT_EQ(script.calls, "cswxcswx") << "a fresh event each time";
    EXPECT_EQ(script.open_events, 0);
}

TEST_F(uefi_wait, a_refused_step_returns_at_once_and_leaves_no_event_open)
{
    struct refusal {
        efi_status create, set, wait;
        const char *calls;
    };
    // Each row refuses one step and gives the trace expected: a refused create has nothing to
    // close, while a refused timer skips the wait but must still close, hence "csx".
    const refusal refusals[] = {
        {efi_unsupported, efi_success, efi_success, "c"},
        {efi_success, efi_device_error, efi_success, "csx"},
        {efi_success, efi_success, efi_unsupported, "cswx"}, // above TPL_APPLICATION
    };
    for (const refusal &r : refusals) {
        // Only the script starts afresh for each row; the fakes stay installed in the boot
        // services table.
        script = firmware_script{};
        script.create_status = r.create;
        script.set_status = r.set;
        script.wait_status = r.wait;
        wait_for_clock();
        EXPECT_EQ(script.calls, r.calls);
        EXPECT_EQ(script.open_events, 0) << r.calls;
    }
}
