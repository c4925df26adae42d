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
    time_conversion.cpp runtime.cpp load_options.cpp volume.cpp record.cpp spelling.cpp)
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
