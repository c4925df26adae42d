# KESPA-USB.IMG for technicians: a disk image to write to a USB stick, which UEFI firmware
# boots without a shell. \EFI\BOOT\BOOTX64.EFI is the program, \DELAY.TXT the delay it
# reads (10 seconds until a technician edits it), beside the manual and the licence; the
# program writes \KESPA.LOG there as it runs. With a signing key also KESPA-USB-SB.IMG,
# which boots through Debian's signed shim with Secure Boot on.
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

# kespa_uefi_stick(<target> <image> <program target> <program> [SECURE_BOOT <certificate>])
# Writes the stick image with <program> as \EFI\BOOT\BOOTX64.EFI. With SECURE_BOOT, the
# stick for machines with Secure Boot on: Debian's shim (signed by Microsoft's UEFI CA,
# which the firmware trusts) as \EFI\BOOT\BOOTX64.EFI, MokManager beside it, the signed
# program as grubx64.efi (the second stage shim starts), the certificate (DER) as
# \KESPA.CER to enrol in MokManager, and shim's licence and version in \SHIM.TXT.
function(kespa_uefi_stick target image program_target program)
    cmake_parse_arguments(PARSE_ARGV 4 stick "" "SECURE_BOOT" "")
    set(staging ${CMAKE_BINARY_DIR}/packaging/stick)
    set(files --file DELAY.TXT=${staging}/DELAY.TXT --file KESPA.TXT=${staging}/KESPA.TXT
              --file LICENSE.TXT=${staging}/LICENSE.TXT)
    set(inputs ${program} ${staging}/DELAY.TXT ${staging}/KESPA.TXT ${staging}/LICENSE.TXT)
    if(stick_SECURE_BOOT)
        list(APPEND files --file EFI/BOOT/BOOTX64.EFI=${KESPA_SHIM}
                          --file EFI/BOOT/mmx64.efi=${KESPA_MOK_MANAGER}
                          --file EFI/BOOT/grubx64.efi=${program}
                          --file KESPA.CER=${stick_SECURE_BOOT}
                          --file SHIM.TXT=${staging}/SHIM.TXT)
        list(APPEND inputs ${KESPA_SHIM} ${KESPA_MOK_MANAGER} ${stick_SECURE_BOOT}
                           ${staging}/SHIM.TXT)
    else()
        list(APPEND files --file EFI/BOOT/BOOTX64.EFI=${program})
    endif()
    get_filename_component(image_name ${image} NAME)
    add_custom_command(
        OUTPUT ${image}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/make_uefi_stick.py
                --output ${image} --epoch ${KESPA_STICK_EPOCH} ${files}
        DEPENDS ${program_target} ${inputs} ${PROJECT_SOURCE_DIR}/packaging/make_uefi_stick.py
        COMMENT "Writing the stick image ${image_name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${image})
endfunction()

# Debian's signed shim and MokManager (shim-signed, shim-helpers-amd64-signed), for the
# Secure-Boot stick; their versions and licences for SHIM.TXT.
set(KESPA_SHIM /usr/lib/shim/shimx64.efi.signed CACHE FILEPATH
    "Microsoft-signed shim for the Secure-Boot stick")
set(KESPA_MOK_MANAGER /usr/lib/shim/mmx64.efi.signed CACHE FILEPATH
    "MokManager signed for that shim")
if(EXISTS ${KESPA_SHIM} AND EXISTS ${KESPA_MOK_MANAGER})
    set(KESPA_SHIM_FOUND TRUE CACHE INTERNAL "")
    string(CONCAT shim_text "The Secure Boot loaders on this stick are Debian's:\n\n"
        "    \\EFI\\BOOT\\BOOTX64.EFI   shim, signed by Microsoft's UEFI CA\n"
        "    \\EFI\\BOOT\\mmx64.efi     MokManager, signed by Debian\n\n")
    foreach(package shim-signed shim-helpers-amd64-signed)
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                        OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
        if(NOT status EQUAL 0)
            set(version "(not known: not installed by dpkg)")
        endif()
        string(APPEND shim_text "${package} ${version}\n")
    endforeach()
    string(APPEND shim_text "\nThey are free software; their licence (BSD-2-Clause) and "
           "copyright, as Debian ships them:\n")
    foreach(package shim-signed shim-helpers-amd64-signed)
        set(copyright /usr/share/doc/${package}/copyright)
        if(EXISTS ${copyright})
            file(READ ${copyright} text)
            string(APPEND shim_text "\n==== ${package}: ${copyright}\n\n${text}")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${stick_staging}/SHIM.TXT CONTENT "${shim_text}" NEWLINE_STYLE CRLF)
else()
    set(KESPA_SHIM_FOUND FALSE CACHE INTERNAL "")
endif()

# Every file and folder stamped with the package day, 00:00 UTC: the same sources give
# the same image.
string(TIMESTAMP stick_now "%s" UTC)
math(EXPR KESPA_STICK_EPOCH "${stick_now} / 86400 * 86400")
set(KESPA_STICK_EPOCH ${KESPA_STICK_EPOCH} CACHE INTERNAL "")

# With a signing key both sticks hold the signed program; without, KESPA-USB.IMG alone.
if(KESPA_SIGNING_KEY)
    kespa_uefi_stick(kespa_uefi_stick ${CMAKE_BINARY_DIR}/KESPA-USB.IMG kespa_uefi_signed
                     ${CMAKE_BINARY_DIR}/uefi/signed/KESPA.EFI)
    if(KESPA_SHIM_FOUND)
        kespa_uefi_stick(kespa_uefi_stick_sb ${CMAKE_BINARY_DIR}/KESPA-USB-SB.IMG
                         kespa_uefi_signed ${CMAKE_BINARY_DIR}/uefi/signed/KESPA.EFI
                         SECURE_BOOT ${CMAKE_BINARY_DIR}/uefi/KESPA.CER)
    else()
        message(STATUS "KESPA-USB-SB.IMG is not built: it needs ${KESPA_SHIM} and "
                       "${KESPA_MOK_MANAGER} (Debian: shim-signed)")
    endif()
else()
    message(STATUS "KESPA-USB-SB.IMG is not built: KESPA_SIGNING_KEY and KESPA_SIGNING_CERT "
                   "are not set (scripts/make-signing-key makes a pair)")
    kespa_uefi_stick(kespa_uefi_stick ${CMAKE_BINARY_DIR}/KESPA-USB.IMG kespa_uefi
                     ${CMAKE_BINARY_DIR}/uefi/KESPA.EFI)
endif()
