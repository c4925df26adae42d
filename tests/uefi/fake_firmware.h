// The firmware's tables for the UEFI host tests: a system table with a console, Boot
// Services and Runtime Services, all empty for the test to fill with its fakes, in place as
// uefi_system for each test and taken away after it, so that no test sees another's.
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

#endif
