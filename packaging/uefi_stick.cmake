# KESPA-USB.IMG for technicians: a disk image to write to a USB stick, which UEFI firmware
# boots without a shell. \EFI\BOOT\BOOTX64.EFI is the program, \DELAY.TXT the delay it
# reads (10 seconds until a technician edits it), beside the manual and the licence; the
# program writes \KESPA.LOG there as it runs.
if(NOT TARGET kespa_uefi)
    return()
endif()
find_program(KESPA_MKFS_FAT NAMES mkfs.fat mkfs.vfat PATHS /usr/sbin /sbin)
find_program(KESPA_MCOPY NAMES mcopy)
if(NOT Python3_FOUND OR NOT KESPA_MKFS_FAT OR NOT KESPA_MCOPY)
    message(STATUS "KESPA-USB.IMG is not built: it needs python3, mkfs.fat and mcopy "
                   "(Debian: python3 dosfstools mtools)")
    return()
endif()

set(stick_staging ${CMAKE_CURRENT_BINARY_DIR}/stick)
# DOS line ends: any PC's editor keeps them, and the program reads any.
file(CONFIGURE OUTPUT ${stick_staging}/DELAY.TXT CONTENT "10\n" NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KESPA-EFI.TXT.in ${stick_staging}/KESPA.TXT @ONLY
               NEWLINE_STYLE CRLF)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE stick_licence)
file(CONFIGURE OUTPUT ${stick_staging}/LICENSE.TXT CONTENT "${stick_licence}" @ONLY
     NEWLINE_STYLE CRLF)

# Every file and folder stamped with the package day, 00:00 UTC: the same sources give
# the same image.
string(TIMESTAMP stick_now "%s" UTC)
math(EXPR stick_epoch "${stick_now} / 86400 * 86400")

set(stick_image ${CMAKE_BINARY_DIR}/KESPA-USB.IMG)
set(stick_program ${CMAKE_BINARY_DIR}/uefi/KESPA.EFI)
add_custom_command(
    OUTPUT ${stick_image}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_uefi_stick.py
            --output ${stick_image} --epoch ${stick_epoch}
            --file EFI/BOOT/BOOTX64.EFI=${stick_program}
            --file DELAY.TXT=${stick_staging}/DELAY.TXT
            --file KESPA.TXT=${stick_staging}/KESPA.TXT
            --file LICENSE.TXT=${stick_staging}/LICENSE.TXT
    DEPENDS kespa_uefi ${stick_program} ${CMAKE_CURRENT_LIST_DIR}/make_uefi_stick.py
            ${stick_staging}/DELAY.TXT ${stick_staging}/KESPA.TXT ${stick_staging}/LICENSE.TXT
    COMMENT "Writing the stick image KESPA-USB.IMG"
    VERBATIM)
add_custom_target(kespa_uefi_stick ALL DEPENDS ${stick_image})
