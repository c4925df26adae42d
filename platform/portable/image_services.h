// What the services of the DOS and the UEFI images share, inline so that every build that
// compiles one of their files (the images, the host tests of the UEFI services) has it
// without a library of its own. platform/portable/ holds code that compiles for every
// target, not only code all of them use: this is used by the DOS and UEFI services.
#ifndef KESPA_PLATFORM_IMAGE_SERVICES_H
#define KESPA_PLATFORM_IMAGE_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "../services.h"

// The boot facts of a target that knows no boot of its own: the program's start is the
// latest the restart can have come; no boot identity, no card's word on the restart.
inline void read_start_boot_facts(boot_facts *facts)
{
    read_clock(&facts->first_second);
    facts->first_second_is_boot = false;
    facts->boot_id[0] = '\0';
    facts->card_reset = -1;
    facts->reports_card_reset = false;
}

// A name's extension as one number: its last four bytes, little-endian, with 20h set in
// the last three, which turns exactly the letters A-Z to lower case and nothing else into
// one; 0 when the name is shorter. Compared with extension_code(".com") and the like.
inline uint32_t extension_of(const char *name)
{
    size_t length = 0;
    while (name[length] != '\0')
        ++length;
    if (length < 4)
        return 0;
    uint32_t end;
    __builtin_memcpy(&end, name + length - 4, 4);
    return end | 0x20202000u;
}

constexpr uint32_t extension_code(const char (&extension)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(extension[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(extension[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(extension[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(extension[3])) << 24;
}

#endif
