// The firmware's tables for the UEFI host tests: a system table with a console, Boot
// Services and Runtime Services, all empty for the test to fill with its fakes, in place as
// uefi_system for each test and taken away after it, so that no test sees another's.
// with_fakes<put_in, take_out> is such a fixture with a test's own fakes: put_in(firmware)
// makes its script fresh and fills the tables before each test, take_out() ends what a
// test may have left open before the tables go.
#ifndef KESPA_TESTS_UEFI_FAKE_FIRMWARE_H
#define KESPA_TESTS_UEFI_FAKE_FIRMWARE_H

#include <gtest/gtest.h>

#include "../../platform/uefi/uefi.h"

struct fake_firmware : ::testing::Test {
    void SetUp() override
    {
        system.con_out = &con_out;
        system.boot_services = &boot;
        system.runtime_services = &runtime;
        uefi_system = &system;
    }
    void TearDown() override { uefi_system = nullptr; }

    efi_simple_text_output_protocol con_out{};
    efi_boot_services boot{};
    efi_runtime_services runtime{};
    efi_system_table system{};
};

inline void nothing_to_take_out() {}

template <void (*put_in)(fake_firmware &), void (*take_out)() = nothing_to_take_out>
struct with_fakes : fake_firmware {
    void SetUp() override
    {
        fake_firmware::SetUp();
        put_in(*this);
    }
    void TearDown() override
    {
        take_out();
        fake_firmware::TearDown();
    }
};

#endif
