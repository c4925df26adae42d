# The fuzz targets (tests/fuzz), built with clang and libFuzzer into a build folder of their
# own and each run for a bounded time: 60 s, or KESPA_FUZZ_SECONDS from the environment.
foreach(target fuzz_run fuzz_tail fuzz_calendar fuzz_format fuzz_dos_clock)
    add_test(NAME ${target} COMMAND ${CMAKE_CURRENT_LIST_DIR}/fuzz/run ${target})
    # The fuzzing time, the build of the target and the replay, with room to spare.
    set_tests_properties(${target} PROPERTIES
                         ENVIRONMENT "KESPA_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz"
                         TIMEOUT 900 COST 100 LABELS fuzz)
endforeach()
