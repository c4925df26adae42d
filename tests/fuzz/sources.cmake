# The sources of each fuzz target, besides its own file: for the libFuzzer build
# (tests/fuzz/CMakeLists.txt) and for the replay of the corpora in the main build
# (tests/fuzz.cmake).
set(kespa_fuzz_targets fuzz_run fuzz_tail fuzz_calendar fuzz_format fuzz_dos_clock)

get_filename_component(kespa_fuzz_top ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(kespa_fuzz_portable ${kespa_fuzz_top}/platform/portable)
set(kespa_fuzz_run_sources
    ${CMAKE_CURRENT_LIST_DIR}/run_fake.cpp ${kespa_fuzz_top}/tests/fake_platform.cpp
    ${kespa_fuzz_top}/app/entry.cpp
    ${kespa_fuzz_top}/app/arming.cpp ${kespa_fuzz_top}/app/countdown.cpp
    ${kespa_fuzz_portable}/format.cpp ${kespa_fuzz_portable}/elapsed.cpp
    ${kespa_fuzz_portable}/search_path.cpp ${kespa_fuzz_portable}/calendar.cpp)
set(kespa_fuzz_tail_sources ${kespa_fuzz_portable}/command_tail.cpp)
set(kespa_fuzz_calendar_sources ${kespa_fuzz_portable}/calendar.cpp)
set(kespa_fuzz_format_sources ${kespa_fuzz_portable}/format.cpp)
set(kespa_fuzz_dos_clock_sources
    ${kespa_fuzz_top}/platform/dos/clock.cpp ${kespa_fuzz_portable}/calendar.cpp
    ${kespa_fuzz_portable}/time_text.cpp)
