// The few UEFI declarations this target uses, written from the UEFI specification (2.10)
// and the UEFI Shell specification (2.2). Only the members that are called have their
// types; the others are placeholders that keep the layout.
#ifndef KESPA_PLATFORM_UEFI_EFI_H
#define KESPA_PLATFORM_UEFI_EFI_H

#include <stddef.h>
#include <stdint.h>

// Firmware calls use the Microsoft x64 convention: the default of the Windows target,
// spelled out so that the host tests (System V) call their fakes the same way.
#define EFI_API __attribute__((ms_abi))

using efi_status = uint64_t;
using efi_handle = void *;
using efi_char = char16_t;
using efi_event = void *;

constexpr efi_status efi_success = 0;
constexpr efi_status efi_error_bit = 0x8000000000000000u;
constexpr efi_status efi_unsupported = efi_error_bit | 3;
constexpr efi_status efi_buffer_too_small = efi_error_bit | 5;
constexpr efi_status efi_device_error = efi_error_bit | 7;
constexpr efi_status efi_write_protected = efi_error_bit | 8;
constexpr efi_status efi_volume_full = efi_error_bit | 11;
constexpr efi_status efi_not_found = efi_error_bit | 14;
constexpr efi_status efi_access_denied = efi_error_bit | 15;

inline bool efi_failed(efi_status status)
{
    return (status & efi_error_bit) != 0;
}

struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct efi_table_header {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};

struct efi_time {
    uint16_t year;  // 1900..9999
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
    uint8_t hour;   // 0..23
    uint8_t minute; // 0..59
    uint8_t second; // 0..59
    uint8_t pad1;
    uint32_t nanosecond;
    int16_t time_zone; // minutes, -1440..1440, or efi_unspecified_timezone
    uint8_t daylight;  // efi_time_adjust_daylight, efi_time_in_daylight
    uint8_t pad2;
};
static_assert(sizeof(efi_time) == 16);

constexpr int16_t efi_unspecified_timezone = 0x07FF;
constexpr uint8_t efi_time_adjust_daylight = 0x01;
constexpr uint8_t efi_time_in_daylight = 0x02;

struct efi_simple_text_output_protocol {
    void *reset;
    efi_status(EFI_API *output_string)(efi_simple_text_output_protocol *self,
                                       const efi_char *text);
    void *test_string;
    void *query_mode;
    void *set_mode;
    void *set_attribute;
    void *clear_screen;
    void *set_cursor_position;
    void *enable_cursor;
    void *mode;
};

struct efi_input_key {
    uint16_t scan_code;
    efi_char unicode_char;
};

struct efi_simple_text_input_protocol {
    efi_status(EFI_API *reset)(efi_simple_text_input_protocol *self, bool extended);
    efi_status(EFI_API *read_key_stroke)(efi_simple_text_input_protocol *self,
                                         efi_input_key *key);
    void *wait_for_key; // an event
};

// A variable with only this attribute lives in memory: the next reset takes it.
constexpr uint32_t efi_variable_boot_service_access = 0x2;

struct efi_runtime_services {
    efi_table_header header;
    efi_status(EFI_API *get_time)(efi_time *time, void *capabilities);
    void *before_get_variable[5]; // SetTime .. ConvertPointer
    efi_status(EFI_API *get_variable)(const efi_char *name, const efi_guid *vendor,
                                      uint32_t *attributes, uint64_t *data_size, void *data);
    void *get_next_variable_name;
    // A data_size of 0 deletes the variable.
    efi_status(EFI_API *set_variable)(const efi_char *name, const efi_guid *vendor,
                                      uint32_t attributes, uint64_t data_size,
                                      const void *data);
    // The rest is never called.
};
static_assert(offsetof(efi_runtime_services, get_variable) == 0x48);
static_assert(offsetof(efi_runtime_services, set_variable) == 0x58);

constexpr uint32_t efi_event_timer = 0x80000000;
constexpr uint32_t efi_timer_relative = 2; // TimerRelative: once, after the trigger time

struct efi_boot_services {
    efi_table_header header;
    void *before_create_event[7]; // RaiseTPL .. FreePool
    efi_status(EFI_API *create_event)(uint32_t type, uint64_t notify_tpl, void *notify_function,
                                      void *notify_context, efi_event *event);
    efi_status(EFI_API *set_timer)(efi_event event, uint32_t type, uint64_t trigger_time);
    efi_status(EFI_API *wait_for_event)(uint64_t number_of_events, efi_event *events,
                                        uint64_t *index);
    void *signal_event;
    efi_status(EFI_API *close_event)(efi_event event);
    void *before_handle_protocol[4]; // CheckEvent .. UninstallProtocolInterface
    efi_status(EFI_API *handle_protocol)(efi_handle handle, const efi_guid *protocol,
                                         void **interface);
    void *before_load_image[5]; // Reserved .. InstallConfigurationTable
    // From memory when source is given (the path may then be nullptr).
    efi_status(EFI_API *load_image)(bool boot_policy, efi_handle parent, void *path,
                                    void *source, uint64_t source_size, efi_handle *image);
    efi_status(EFI_API *start_image)(efi_handle image, uint64_t *exit_data_size,
                                     efi_char **exit_data);
    efi_status(EFI_API *exit)(efi_handle image, efi_status status,
                                           uint64_t data_size, efi_char *data);
    void *before_set_watchdog_timer[4]; // UnloadImage .. Stall
    // WARNING: a time-out other than 0 arms the firmware's watchdog, which resets the
    // platform that many seconds later unless it is called again.
    efi_status(EFI_API *set_watchdog_timer)(uint64_t timeout, uint64_t watchdog_code,
                                            uint64_t data_size, efi_char *watchdog_data);
    void *before_locate_protocol[7]; // ConnectController .. LocateHandleBuffer
    efi_status(EFI_API *locate_protocol)(const efi_guid *protocol, void *registration,
                                         void **interface);
};
static_assert(offsetof(efi_boot_services, create_event) == 0x50);
static_assert(offsetof(efi_boot_services, close_event) == 0x70);
static_assert(offsetof(efi_boot_services, wait_for_event) == 0x60);
static_assert(offsetof(efi_boot_services, handle_protocol) == 0x98);
static_assert(offsetof(efi_boot_services, load_image) == 0xC8);
static_assert(offsetof(efi_boot_services, start_image) == 0xD0);
static_assert(offsetof(efi_boot_services, exit) == 0xD8);
static_assert(offsetof(efi_boot_services, set_watchdog_timer) == 0x100);
static_assert(offsetof(efi_boot_services, locate_protocol) == 0x140);

struct efi_system_table {
    efi_table_header header;
    efi_char *firmware_vendor;
    uint32_t firmware_revision;
    efi_handle console_in_handle;
    efi_simple_text_input_protocol *con_in;
    efi_handle console_out_handle;
    efi_simple_text_output_protocol *con_out;
    efi_handle standard_error_handle;
    efi_simple_text_output_protocol *std_err;
    efi_runtime_services *runtime_services;
    efi_boot_services *boot_services;
    uint64_t number_of_table_entries;
    void *configuration_table;
};
static_assert(offsetof(efi_system_table, con_in) == 0x30);
static_assert(offsetof(efi_system_table, con_out) == 0x40);
static_assert(offsetof(efi_system_table, runtime_services) == 0x58);
static_assert(offsetof(efi_system_table, boot_services) == 0x60);

// What the firmware knows of a loaded image, on its image handle.
constexpr efi_guid efi_loaded_image_protocol_guid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
struct efi_loaded_image_protocol {
    uint32_t revision;
    efi_handle parent_handle;
    efi_system_table *system_table;
    efi_handle device_handle; // the volume the image was loaded from
    void *file_path;
    void *reserved;
    uint32_t load_options_size; // bytes
    void *load_options;
};
static_assert(offsetof(efi_loaded_image_protocol, device_handle) == 24);
static_assert(offsetof(efi_loaded_image_protocol, load_options_size) == 48);
static_assert(offsetof(efi_loaded_image_protocol, load_options) == 56);

// A file or folder of a FAT volume.
constexpr uint64_t efi_file_mode_read = 1;
constexpr uint64_t efi_file_mode_write = 2;
constexpr uint64_t efi_file_mode_create = 0x8000000000000000u;
constexpr uint64_t efi_file_end_position = ~0ull;
struct efi_file_protocol {
    uint64_t revision;
    efi_status(EFI_API *open)(efi_file_protocol *self, efi_file_protocol **opened,
                              const efi_char *name, uint64_t mode, uint64_t attributes);
    efi_status(EFI_API *close)(efi_file_protocol *self);
    // Closes the file and deletes it; a warning when it could not be deleted.
    efi_status(EFI_API *delete_file)(efi_file_protocol *self);
    efi_status(EFI_API *read)(efi_file_protocol *self, uint64_t *size, void *buffer);
    efi_status(EFI_API *write)(efi_file_protocol *self, uint64_t *size, const void *buffer);
    efi_status(EFI_API *get_position)(efi_file_protocol *self, uint64_t *position);
    efi_status(EFI_API *set_position)(efi_file_protocol *self, uint64_t position);
    efi_status(EFI_API *get_info)(efi_file_protocol *self, const efi_guid *type,
                                  uint64_t *size, void *buffer);
    void *set_info;
    efi_status(EFI_API *flush)(efi_file_protocol *self);
};
static_assert(offsetof(efi_file_protocol, get_info) == 64);
static_assert(offsetof(efi_file_protocol, flush) == 80);

// GetInfo of a file: its attributes (a folder or not); the name follows.
constexpr efi_guid efi_file_info_guid = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr uint64_t efi_file_directory = 0x10;
struct efi_file_info {
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    efi_time create_time;
    efi_time last_access_time;
    efi_time modification_time;
    uint64_t attribute;
    // efi_char file_name[], zero-terminated
};
static_assert(offsetof(efi_file_info, attribute) == 72 && sizeof(efi_file_info) == 80);

// GetInfo of a volume's root: read-only or not, the bytes free; the label follows.
constexpr efi_guid efi_file_system_info_guid = {
    0x09576e93, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
struct efi_file_system_info {
    uint64_t size;
    uint8_t read_only;
    uint64_t volume_size;
    uint64_t free_space;
    uint32_t block_size;
    efi_char volume_label[1]; // zero-terminated, as long as size says
};
static_assert(offsetof(efi_file_system_info, free_space) == 24 &&
              offsetof(efi_file_system_info, volume_label) == 36);

constexpr efi_guid efi_simple_file_system_protocol_guid = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
struct efi_simple_file_system_protocol {
    uint64_t revision;
    efi_status(EFI_API *open_volume)(efi_simple_file_system_protocol *self,
                                     efi_file_protocol **root);
};

// The shell's parameters, on the image handle of a program the shell started.
constexpr efi_guid efi_shell_parameters_protocol_guid = {
    0x752f3136, 0x4e16, 0x4fdc, {0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca}};
struct efi_shell_parameters_protocol {
    efi_char **argv;
    uint64_t argc;
    void *standard_input;
    void *standard_output;
    void *standard_error;
};

// The running shell's services: Execute, and for its redirected standard output
// FlushFile and GetFileSize.
constexpr efi_guid efi_shell_protocol_guid = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};
struct efi_shell_protocol {
    efi_status(EFI_API *execute)(efi_handle *parent_image, const efi_char *command_line,
                                 efi_char **environment, efi_status *status_code);
    void *before_flush_file[32]; // GetEnv .. SetFilePosition
    efi_status(EFI_API *flush_file)(void *file);
    void *before_get_file_size[2]; // FindFiles, FindFilesInDir
    efi_status(EFI_API *get_file_size)(void *file, uint64_t *size);
};
static_assert(offsetof(efi_shell_protocol, flush_file) == 33 * 8);
static_assert(offsetof(efi_shell_protocol, get_file_size) == 36 * 8);

#endif
