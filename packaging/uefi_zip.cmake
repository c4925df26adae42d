# KESPA-EFI.ZIP for technicians: EFI\KESPA\KESPA.EFI, its manual, the page the UEFI shell
# shows for KESPA.EFI -? (KESPA.man: the shell answers -? itself, from the file of that name
# beside the program) and the licence, to unzip onto a FAT stick. The texts get DOS line
# ends, for the shell's type command and any other system's editor.
if(NOT TARGET kespa_uefi)
    return()
endif()

set(uefi_staging ${CMAKE_CURRENT_BINARY_DIR}/uefi)
set(uefi_folder ${uefi_staging}/EFI/KESPA)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KESPA-EFI.TXT.in ${uefi_folder}/KESPA.TXT @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KESPA.man.in ${uefi_folder}/KESPA.man @ONLY
               NEWLINE_STYLE CRLF)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE uefi_licence)
file(CONFIGURE OUTPUT ${uefi_folder}/LICENSE.TXT CONTENT "${uefi_licence}" @ONLY
     NEWLINE_STYLE CRLF)

if(NOT Python3_FOUND)
    message(STATUS "python3 not found: KESPA-EFI.ZIP is not built")
    return()
endif()

# With a signing key: the signed program, and its certificate (DER) for the firmware's db
# or MokManager; never the key.
set(uefi_program_target kespa_uefi)
set(uefi_program ${CMAKE_BINARY_DIR}/uefi/KESPA.EFI)
set(uefi_certificate "")
if(KESPA_SIGNING_KEY)
    set(uefi_program_target kespa_uefi_signed)
    set(uefi_program ${CMAKE_BINARY_DIR}/uefi/signed/KESPA.EFI)
    set(uefi_certificate EFI/KESPA/KESPA.CER=${CMAKE_BINARY_DIR}/uefi/KESPA.CER)
endif()

set(uefi_package ${CMAKE_BINARY_DIR}/KESPA-EFI.ZIP)
add_custom_command(
    OUTPUT ${uefi_package}
    COMMAND ${CMAKE_COMMAND} -E copy ${uefi_program} ${uefi_folder}/KESPA.EFI
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_uefi_zip.py
            --output ${uefi_package} --day ${KESPA_PACKAGE_DAY}
            EFI/KESPA/KESPA.EFI=${uefi_folder}/KESPA.EFI
            EFI/KESPA/KESPA.TXT=${uefi_folder}/KESPA.TXT
            EFI/KESPA/KESPA.man=${uefi_folder}/KESPA.man
            EFI/KESPA/LICENSE.TXT=${uefi_folder}/LICENSE.TXT ${uefi_certificate}
    DEPENDS ${uefi_program_target} ${uefi_program} ${uefi_folder}/KESPA.TXT
            ${uefi_folder}/KESPA.man
            ${uefi_folder}/LICENSE.TXT ${CMAKE_CURRENT_LIST_DIR}/make_uefi_zip.py
            ${CMAKE_CURRENT_LIST_DIR}/make_freedos_zip.py
    COMMENT "Packing KESPA-EFI.ZIP"
    VERBATIM)
add_custom_target(kespa_uefi_package ALL DEPENDS ${uefi_package})
