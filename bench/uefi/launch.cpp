// BENCH.EFI: runs "FS0:\KESPA.EFI 0" through the shell with the firmware's GetTime and
// ConOut's OutputString counted, and prints how often each was called per second of the
// firmware clock. KESPA.EFI calls GetTime twice per pass of the countdown (the time of day
// and the clock), so passes per second are half the GetTime calls.
#include "../../platform/uefi/efi.h"

namespace {

efi_status(EFI_API *real_get_time)(efi_time *, void *);
efi_status(EFI_API *real_output_string)(efi_simple_text_output_protocol *, const efi_char *);

uint64_t time_calls;
uint64_t output_calls;
// The counts when the clock's second changed for the first and the latest time.
bool second_known;
uint8_t last_second;
uint32_t second_changes;
uint64_t first_time_calls, last_time_calls, first_output_calls, last_output_calls;

efi_status EFI_API counting_get_time(efi_time *time, void *capabilities)
{
    efi_status status = real_get_time(time, capabilities);
    ++time_calls;
    if (!efi_failed(status)) {
        if (second_known && time->second != last_second) {
            if (second_changes++ == 0) {
                first_time_calls = time_calls;
                first_output_calls = output_calls;
            }
            last_time_calls = time_calls;
            last_output_calls = output_calls;
        }
        second_known = true;
        last_second = time->second;
    }
    return status;
}

efi_status EFI_API counting_output_string(efi_simple_text_output_protocol *self,
                                          const efi_char *text)
{
    ++output_calls;
    return real_output_string(self, text);
}

void print(efi_system_table *system, const efi_char *text)
{
    real_output_string(system->con_out, text);
}

void print_number(efi_system_table *system, uint64_t value)
{
    efi_char digits[24];
    size_t at = sizeof digits / sizeof digits[0] - 1;
    digits[at] = 0;
    do {
        digits[--at] = static_cast<efi_char>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    print(system, digits + at);
}

} // namespace

extern "C" efi_status EFI_API efi_main(efi_handle image, efi_system_table *system)
{
    void *interface = nullptr;
    if (efi_failed(system->boot_services->locate_protocol(&efi_shell_protocol_guid, nullptr,
                                                          &interface)))
        return efi_unsupported;
    real_get_time = system->runtime_services->get_time;
    real_output_string = system->con_out->output_string;
    system->runtime_services->get_time = counting_get_time;
    system->con_out->output_string = counting_output_string;

    efi_status code = efi_success;
    efi_handle parent = image;
    static_cast<efi_shell_protocol *>(interface)->execute(
        &parent, u"-nomap -noversion -nostartup FS0:\\KESPA.EFI 0", nullptr, &code);

    system->runtime_services->get_time = real_get_time;
    system->con_out->output_string = real_output_string;
    uint32_t seconds = second_changes > 0 ? second_changes - 1 : 0;
    print(system, u"\r\nkespa-bench: seconds ");
    print_number(system, seconds);
    print(system, u" get_time ");
    print_number(system, last_time_calls - first_time_calls);
    print(system, u" output_string ");
    print_number(system, last_output_calls - first_output_calls);
    print(system, u"\r\n");
    return efi_success;
}
