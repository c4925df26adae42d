# The host build of each layer, written once: the sources of the logic (app/), of the code
# shared by every target (platform/portable/) and of the POSIX host (platform/posix/), and a
# static library of each for the program, the tests, the fuzz targets and the benchmark.
# Included by the top CMakeLists.txt and by the fuzz targets' own project
# (tests/fuzz/CMakeLists.txt), each with its compiler and flags set before. The DOS and UEFI
# images compile the same source lists with their own flags (dos_program.cmake,
# uefi_program.cmake).
include_guard(GLOBAL)

get_filename_component(kespa_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Each list names the files of one folder.
function(kespa_sources variable folder)
    list(TRANSFORM ARGN PREPEND ${kespa_top}/${folder}/)
    set(${variable} ${ARGN} PARENT_SCOPE)
endfunction()

# The watchdog test itself: portable, freestanding C++ that also builds for DOS and UEFI.
# Its version is the top project()'s, read from there where another project (the fuzz
# targets') includes this file.
kespa_sources(KESPA_APP_SOURCES app entry.cpp arming.cpp countdown.cpp record.cpp verdict.cpp
              help.cpp)
if(NOT DEFINED kespa_VERSION)
    file(STRINGS ${kespa_top}/CMakeLists.txt kespa_project_line REGEX "^project\\(kespa ")
    string(REGEX MATCH "VERSION ([0-9.]+)" kespa_project_line "${kespa_project_line}")
    set(kespa_VERSION ${CMAKE_MATCH_1})
endif()
configure_file(${kespa_top}/app/version.cpp.in ${CMAKE_BINARY_DIR}/generated/app/version.cpp
               @ONLY)
list(APPEND KESPA_APP_SOURCES ${CMAKE_BINARY_DIR}/generated/app/version.cpp)

# The files of platform/portable/: code that compiles for every target, whichever targets
# use it (calendar.cpp and command_tail.cpp: DOS and UEFI). Not here: memory.cpp, the
# memory functions of the DOS and UEFI images (the host has libc's).
kespa_sources(KESPA_PORTABLE_SOURCES platform/portable
              format.cpp console.cpp elapsed.cpp search_path.cpp time_text.cpp calendar.cpp
              command_tail.cpp record.cpp)

# The POSIX host's services; its start-up (platform/posix/start.cpp) belongs to each program.
# The watchdog stand-in, also tested on its own with its system calls wrapped.
kespa_sources(KESPA_POSIX_WATCHDOG_SOURCES platform/posix
              watchdog.cpp watchdog_sysfs.cpp watchdog_system.cpp)
kespa_sources(KESPA_POSIX_SOURCES platform/posix
              console.cpp clock.cpp wait.cpp command.cpp terminate.cpp interrupt.cpp commit.cpp
              sync.cpp record.cpp stop.cpp names.cpp)
list(APPEND KESPA_POSIX_SOURCES ${KESPA_POSIX_WATCHDOG_SOURCES})
set(KESPA_POSIX_START ${kespa_top}/platform/posix/start.cpp)

# A program takes from each library only what it uses, so that a test's scripted services
# stand in for a layer's own: kespa_logic needs the services of platform/services.h,
# kespa_portable's console the primitives of the target below it.
add_library(kespa_logic STATIC ${KESPA_APP_SOURCES})
add_library(kespa_portable STATIC ${KESPA_PORTABLE_SOURCES})
if(NOT KESPA_LAYERS_WITHOUT_POSIX)
    add_library(kespa_posix STATIC ${KESPA_POSIX_SOURCES})
    # The terminal's clear sequence comes from terminfo (ncurses' libtinfo, Debian's
    # libncurses-dev; its static library for a static kespa).
    find_path(KESPA_TERMINFO_INCLUDE term.h REQUIRED)
    # One cache entry each, so that KESPA_STATIC turned on in a build folder finds the
    # static library.
    if(KESPA_STATIC)
        find_library(KESPA_TERMINFO_STATIC_LIBRARY NAMES libtinfo.a REQUIRED)
        set(kespa_terminfo ${KESPA_TERMINFO_STATIC_LIBRARY})
    else()
        find_library(KESPA_TERMINFO_LIBRARY NAMES tinfo REQUIRED)
        set(kespa_terminfo ${KESPA_TERMINFO_LIBRARY})
    endif()
    target_include_directories(kespa_posix PRIVATE ${KESPA_TERMINFO_INCLUDE})
    target_link_libraries(kespa_posix PUBLIC ${kespa_terminfo})
    # The shared console and record call the host's primitives back: the two libraries are
    # searched as one group.
    add_library(kespa_posix_host INTERFACE)
    target_link_libraries(kespa_posix_host INTERFACE
                          "$<LINK_GROUP:RESCAN,kespa_posix,kespa_portable>")
endif()
