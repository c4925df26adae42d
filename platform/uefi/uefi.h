// What the UEFI services share: the firmware's tables, kept by the start-up.
#ifndef KESPA_PLATFORM_UEFI_UEFI_H
#define KESPA_PLATFORM_UEFI_UEFI_H

#include "efi.h"

extern efi_handle uefi_image;
extern efi_system_table *uefi_system;

#endif
