# How every UEFI program of this tree is built (KESPA.EFI, the benchmark's BENCH.EFI): the
# objects compiled by clang for the Windows target, with a flag list of their own, and
# linked by lld-link, which writes the PE32+ image (x86-64) directly.
# Included by the top CMakeLists.txt; sets KESPA_UEFI_BUILDS when the tools are there.
find_program(KESPA_UEFI_COMPILER NAMES clang++-14 clang++)
find_program(KESPA_UEFI_LINKER NAMES lld-link-14 lld-link)
if(NOT EXISTS "${KESPA_UEFI_COMPILER}" OR NOT EXISTS "${KESPA_UEFI_LINKER}")
    message(STATUS "KESPA.EFI is not built: it needs clang++ and lld-link "
                   "(Debian: clang-14 lld-14)")
    set(KESPA_UEFI_BUILDS FALSE)
    return()
endif()
set(KESPA_UEFI_BUILDS TRUE)

# -mno-red-zone: the firmware's interrupts share the stack. -mno-stack-arg-probe: there is
# no __chkstk. Floating point (the elapsed time) is SSE, which UEFI leaves usable.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/freestanding_flags.cmake)
set(KESPA_UEFI_CXX_FLAGS
    --target=x86_64-unknown-windows ${KESPA_FREESTANDING_CXX_FLAGS} -mno-red-zone
    -mno-stack-arg-probe)
set(KESPA_UEFI_LINK_FLAGS
    /subsystem:efi_application /entry:efi_main /nodefaultlib /opt:ref /machine:x64 /Brepro)

# What every UEFI program of this tree is built on: start-up, services, console.
set(KESPA_UEFI_PLATFORM_SOURCES
    start.cpp console.cpp command.cpp clock.cpp wait.cpp terminate.cpp interrupt.cpp text.cpp
    time_conversion.cpp runtime.cpp load_options.cpp volume.cpp record.cpp names.cpp)
list(TRANSFORM KESPA_UEFI_PLATFORM_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The linker lays the objects out in this order: calendar.cpp after the other shared files,
# as KESPA.EFI has always had it, then the memory functions (in no host library).
set(uefi_portable ${KESPA_PORTABLE_SOURCES})
list(REMOVE_ITEM uefi_portable ${kespa_top}/platform/portable/calendar.cpp)
list(APPEND KESPA_UEFI_PLATFORM_SOURCES ${uefi_portable}
     ${kespa_top}/platform/portable/calendar.cpp ${kespa_top}/platform/portable/memory.cpp)
unset(uefi_portable)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/freestanding_program.cmake)

# kespa_uefi_program(<target> <output .EFI> SOURCES <file>...)
# Compiles the sources into <target>.objects/ of the current binary folder and links
# <output>, as part of the default build.
function(kespa_uefi_program target output)
    cmake_parse_arguments(PARSE_ARGV 2 program "" "" "SOURCES")
    get_filename_component(image_name ${output} NAME)
    kespa_freestanding_program(${target} ${output} PLATFORM UEFI OBJECT_SUFFIX .obj
        COMPILE ${KESPA_UEFI_COMPILER} ${KESPA_UEFI_CXX_FLAGS}
        SOURCES ${program_SOURCES}
        LINK COMMAND ${KESPA_UEFI_LINKER} ${KESPA_UEFI_LINK_FLAGS} /out:${output}
                     /map:<OBJECT_DIR>/${image_name}.map <OBJECTS>)
endfunction()

# KESPA.EFI's .sbat section (sbat.cpp.in), which shim requires of every program it starts.
# Its generation is raised by one when a signed build with a flaw must no longer run under
# Secure Boot: the revocation then names kespa below the new generation.
set(KESPA_SBAT_GENERATION 1)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sbat.cpp.in
               ${CMAKE_BINARY_DIR}/generated/platform/uefi/sbat.cpp @ONLY)
set(KESPA_UEFI_SBAT_SOURCE ${CMAKE_BINARY_DIR}/generated/platform/uefi/sbat.cpp)

# Signing for Secure Boot: with a key and its certificate (PEM, as scripts/make-signing-key
# makes them) the build signs KESPA.EFI with sbsign and the packages carry the signed
# program and the certificate (DER, for the firmware's key management and MokManager).
set(KESPA_SIGNING_KEY "" CACHE FILEPATH
    "Private key (PEM) that signs KESPA.EFI for Secure Boot; empty: not signed")
set(KESPA_SIGNING_CERT "" CACHE FILEPATH "The signing key's certificate (PEM)")
if(KESPA_SIGNING_KEY OR KESPA_SIGNING_CERT)
    foreach(file KESPA_SIGNING_KEY KESPA_SIGNING_CERT)
        if(NOT ${file} OR NOT EXISTS "${${file}}")
            message(FATAL_ERROR "${file} is \"${${file}}\": signing needs both "
                                "KESPA_SIGNING_KEY and KESPA_SIGNING_CERT, as existing files")
        endif()
    endforeach()
endif()

# kespa_uefi_sign(<target> <program target> <input .EFI> <output .EFI> <output .CER>
#                 <key> <certificate>)
# Signs input into output with sbsign and writes the certificate in DER form.
function(kespa_uefi_sign target program input output der key cert)
    find_program(KESPA_SBSIGN sbsign)
    find_program(KESPA_OPENSSL openssl)
    if(NOT KESPA_SBSIGN OR NOT KESPA_OPENSSL)
        message(FATAL_ERROR "Signing KESPA.EFI needs sbsign and openssl "
                            "(Debian: sbsigntool openssl)")
    endif()
    get_filename_component(output_dir ${output} DIRECTORY)
    add_custom_command(
        OUTPUT ${output} ${der}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
        COMMAND ${KESPA_SBSIGN} --key ${key} --cert ${cert} --output ${output} ${input}
        COMMAND ${KESPA_OPENSSL} x509 -in ${cert} -outform DER -out ${der}
        DEPENDS ${program} ${input} ${key} ${cert}
        COMMENT "Signing ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output} ${der})
endfunction()
