# KESPA-EFI.ZIP for technicians: EFI\KESPA\KESPA.EFI, its manual and the licence, to unzip
# onto a FAT stick. Both texts get DOS line ends, for the shell's type command and any
# other system's editor.
if(NOT TARGET kespa_uefi)
    return()
endif()

set(uefi_staging ${CMAKE_CURRENT_BINARY_DIR}/uefi)
set(uefi_folder ${uefi_staging}/EFI/KESPA)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KESPA-EFI.TXT.in ${uefi_folder}/KESPA.TXT @ONLY
               NEWLINE_STYLE CRLF)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE uefi_licence)
file(CONFIGURE OUTPUT ${uefi_folder}/LICENSE.TXT CONTENT "${uefi_licence}" @ONLY
     NEWLINE_STYLE CRLF)

set(uefi_package ${CMAKE_BINARY_DIR}/KESPA-EFI.ZIP)
add_custom_command(
    OUTPUT ${uefi_package}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/uefi/KESPA.EFI ${uefi_folder}/KESPA.EFI
    COMMAND ${CMAKE_COMMAND} -E tar cf ${uefi_package} --format=zip
            --mtime=${KESPA_PACKAGE_DAY} EFI/KESPA/KESPA.EFI EFI/KESPA/KESPA.TXT
            EFI/KESPA/LICENSE.TXT
    WORKING_DIRECTORY ${uefi_staging}
    DEPENDS kespa_uefi ${CMAKE_BINARY_DIR}/uefi/KESPA.EFI ${uefi_folder}/KESPA.TXT
            ${uefi_folder}/LICENSE.TXT
    COMMENT "Packing KESPA-EFI.ZIP"
    VERBATIM)
add_custom_target(kespa_uefi_package ALL DEPENDS ${uefi_package})
