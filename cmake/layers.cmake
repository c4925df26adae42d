# The host build of each layer, written once: the sources of the logic (app/), of the code
# shared by every target (platform/portable/) and of the POSIX host (platform/posix/), and a
# static library of each for the program, the tests, the fuzz targets and the benchmark.
# Included by the top CMakeLists.txt and by the fuzz targets' own project
# (tests/fuzz/CMakeLists.txt), each with its compiler and flags set before. The DOS and UEFI
# images compile the same source lists with their own flags (dos_program.cmake,
# uefi_program.cmake).
include_guard(GLOBAL)

get_filename_component(kespa_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The watchdog test itself: portable, freestanding C++ that also builds for DOS and UEFI.
set(KESPA_APP_SOURCES
    ${kespa_top}/app/entry.cpp
    ${kespa_top}/app/arming.cpp
    ${kespa_top}/app/countdown.cpp)

# Every file of platform/portable/: code that compiles for every target, whichever targets
# use it (calendar.cpp and command_tail.cpp: DOS and UEFI).
set(KESPA_PORTABLE_SOURCES
    ${kespa_top}/platform/portable/format.cpp
    ${kespa_top}/platform/portable/console.cpp
    ${kespa_top}/platform/portable/elapsed.cpp
    ${kespa_top}/platform/portable/search_path.cpp
    ${kespa_top}/platform/portable/time_text.cpp
    ${kespa_top}/platform/portable/calendar.cpp
    ${kespa_top}/platform/portable/command_tail.cpp)

# The POSIX host's services; its start-up (platform/posix/start.cpp) belongs to each program.
set(KESPA_POSIX_SOURCES
    ${kespa_top}/platform/posix/console.cpp
    ${kespa_top}/platform/posix/clock.cpp
    ${kespa_top}/platform/posix/wait.cpp
    ${kespa_top}/platform/posix/command.cpp
    ${kespa_top}/platform/posix/terminate.cpp
    ${kespa_top}/platform/posix/interrupt.cpp
    ${kespa_top}/platform/posix/watchdog.cpp
    ${kespa_top}/platform/posix/watchdog_sysfs.cpp
    ${kespa_top}/platform/posix/watchdog_system.cpp)
set(KESPA_POSIX_START ${kespa_top}/platform/posix/start.cpp)

# A program takes from each library only what it uses, so that a test's scripted services
# stand in for a layer's own: kespa_logic needs the services of platform/services.h,
# kespa_portable's console the primitives of the target below it.
add_library(kespa_logic STATIC ${KESPA_APP_SOURCES})
add_library(kespa_portable STATIC ${KESPA_PORTABLE_SOURCES})
if(NOT KESPA_LAYERS_WITHOUT_POSIX)
    add_library(kespa_posix STATIC ${KESPA_POSIX_SOURCES})
    target_link_libraries(kespa_posix PUBLIC kespa_portable)
endif()
