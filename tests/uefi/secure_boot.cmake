# KESPA.EFI with Secure Boot on, in OVMF with Microsoft's keys: signed with a throwaway key
# of the tests' own (made in the build folder, never in the sources), on the sticks the
# packaging makes, plus a signed build without the .sbat section that shim must refuse.
if(NOT TARGET kespa_uefi_stick)
    return()
endif()
find_program(KESPA_SBSIGN sbsign)
find_program(KESPA_SBVERIFY sbverify)
find_program(KESPA_OPENSSL openssl)
find_program(KESPA_CERT_TO_SIG_LIST cert-to-efi-sig-list)
if(NOT KESPA_SHIM_FOUND OR NOT KESPA_SBSIGN OR NOT KESPA_SBVERIFY OR NOT KESPA_OPENSSL
   OR NOT KESPA_CERT_TO_SIG_LIST)
    message(STATUS "The Secure Boot cases are not built: they need shim-signed, "
                   "sbsigntool, openssl and efitools")
    return()
endif()

set(sb_dir ${CMAKE_CURRENT_BINARY_DIR}/secure_boot)
set(sb_key ${sb_dir}/key/kespa-signing.key)
set(sb_cert ${sb_dir}/key/kespa-signing.crt)
add_custom_command(
    OUTPUT ${sb_key} ${sb_cert}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${sb_dir}/key
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-signing-key ${sb_dir}/key "kespa test key"
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-signing-key
    COMMENT "Making a throwaway signing key for the Secure Boot cases"
    VERBATIM)
# One target makes the key, which both signings then wait for: made once, also in parallel
# builds of the Makefile generators.
add_custom_target(kespa_uefi_test_key DEPENDS ${sb_key} ${sb_cert})
kespa_uefi_sign(kespa_uefi_test_signed kespa_uefi ${uefi_program} ${sb_dir}/KESPA.EFI
                ${sb_dir}/KESPA.CER ${sb_key} ${sb_cert})
add_dependencies(kespa_uefi_test_signed kespa_uefi_test_key)
kespa_uefi_stick(kespa_uefi_test_stick ${sb_dir}/KESPA-USB.IMG kespa_uefi_test_signed
                 ${sb_dir}/KESPA.EFI)
kespa_uefi_stick(kespa_uefi_test_stick_sb ${sb_dir}/KESPA-USB-SB.IMG kespa_uefi_test_signed
                 ${sb_dir}/KESPA.EFI SECURE_BOOT ${sb_dir}/KESPA.CER)

# The same program without its .sbat section, signed with the same key.
kespa_uefi_program(kespa_uefi_no_sbat ${sb_dir}/no_sbat/KESPA.EFI
                   SOURCES ${KESPA_APP_SOURCES} ${KESPA_UEFI_PLATFORM_SOURCES})
kespa_uefi_sign(kespa_uefi_no_sbat_signed kespa_uefi_no_sbat ${sb_dir}/no_sbat/KESPA.EFI
                ${sb_dir}/no_sbat/signed/KESPA.EFI ${sb_dir}/no_sbat/KESPA.CER ${sb_key}
                ${sb_cert})
add_dependencies(kespa_uefi_no_sbat_signed kespa_uefi_test_key)
kespa_uefi_stick(kespa_uefi_no_sbat_stick ${sb_dir}/KESPA-USB-SB-NO-SBAT.IMG
                 kespa_uefi_no_sbat_signed ${sb_dir}/no_sbat/signed/KESPA.EFI
                 SECURE_BOOT ${sb_dir}/no_sbat/KESPA.CER)

# Each boots one to three times: 20-90 s.
foreach(uefi_case sb_unsigned sb_db sb_shim sb_no_sbat)
    add_test(NAME uefi.secure_boot.${uefi_case}
             COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/secure_boot_case.py
                     --folder ${sb_dir} --unsigned-stick ${CMAKE_BINARY_DIR}/KESPA-USB.IMG
                     --manual ${CMAKE_BINARY_DIR}/packaging/stick/KESPA.TXT
                     --guide ${PROJECT_SOURCE_DIR}/docs/technician.md ${uefi_case})
    set_tests_properties(uefi.secure_boot.${uefi_case} PROPERTIES LABELS uefi TIMEOUT 300)
endforeach()

# The firmware's 5-minute limit at shim's box: a boot of 5 minutes, so it is long, and
# started early in a parallel run.
add_test(NAME uefi.secure_boot.shim_limit
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/secure_boot_case.py
                 --folder ${sb_dir} --unsigned-stick ${CMAKE_BINARY_DIR}/KESPA-USB.IMG
                 --manual ${CMAKE_BINARY_DIR}/packaging/stick/KESPA.TXT
                 --guide ${PROJECT_SOURCE_DIR}/docs/technician.md shim_limit)
set_tests_properties(uefi.secure_boot.shim_limit PROPERTIES LABELS "uefi;long" TIMEOUT 480
                     COST 300)

add_test(NAME uefi.secure_boot.package
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/secure_boot_package.py
                 --program ${uefi_program} --no-sbat ${sb_dir}/no_sbat/KESPA.EFI
                 --signed ${sb_dir}/KESPA.EFI --certificate ${sb_cert}
                 --der ${sb_dir}/KESPA.CER --stick ${sb_dir}/KESPA-USB-SB.IMG
                 --shim ${KESPA_SHIM} --mok-manager ${KESPA_MOK_MANAGER}
                 --kespa-version ${kespa_VERSION})
set_tests_properties(uefi.secure_boot.package PROPERTIES LABELS uefi TIMEOUT 60)
