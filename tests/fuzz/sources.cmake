# What each fuzz target is built from besides its own file: sources of its own and the
# layers' libraries (cmake/layers.cmake), for the libFuzzer build (tests/fuzz/CMakeLists.txt)
# and for the replay of the corpora in the main build (tests/fuzz.cmake).
set(kespa_fuzz_targets fuzz_run fuzz_tail fuzz_calendar fuzz_format fuzz_dos_clock)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layers.cmake)

get_filename_component(kespa_fuzz_top ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
# The whole run of the logic on the scripted platform.
set(kespa_fuzz_run_sources
    ${CMAKE_CURRENT_LIST_DIR}/run_fake.cpp ${kespa_fuzz_top}/tests/fake_platform.cpp)
set(kespa_fuzz_run_libraries kespa_logic kespa_portable)
set(kespa_fuzz_tail_libraries kespa_portable)
set(kespa_fuzz_calendar_libraries kespa_portable)
set(kespa_fuzz_format_libraries kespa_portable)
# The DOS clock's conversions, compiled for the host.
set(kespa_fuzz_dos_clock_sources ${kespa_fuzz_top}/platform/dos/clock.cpp)
set(kespa_fuzz_dos_clock_libraries kespa_portable)
