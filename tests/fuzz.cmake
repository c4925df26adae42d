# The fuzz targets (tests/fuzz), built with clang and libFuzzer into a build folder of their
# own and each run for a bounded time: 60 s, or KESPA_FUZZ_SECONDS from the environment.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/sources.cmake)
# Test names: fuzz.<target> and replay.<target>, <target> without its fuzz_ prefix.
foreach(target ${kespa_fuzz_targets})
    string(REGEX REPLACE "^fuzz_" "" case ${target})
    add_test(NAME fuzz.${case} COMMAND ${CMAKE_CURRENT_LIST_DIR}/fuzz/run ${target})
    # The fuzzing time, the build of the target and the replay, with room to spare.
    set_tests_properties(fuzz.${case} PROPERTIES
                         ENVIRONMENT "KESPA_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz"
                         TIMEOUT 900 COST 100 LABELS fuzz)
endforeach()

# Each target's seed and regression corpora replayed in the main build (g++, the sanitizers
# when KESPA_SANITIZE is on, no libFuzzer): a fast test that the fast gate runs too.
foreach(target ${kespa_fuzz_targets})
    string(REGEX REPLACE "^fuzz_" "" case ${target})
    add_executable(${target}_replay ${CMAKE_CURRENT_LIST_DIR}/fuzz/replay.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/fuzz/${target}.cpp
                                    ${kespa_${target}_sources})
    target_link_libraries(${target}_replay PRIVATE ${kespa_${target}_libraries})
    add_test(NAME replay.${case}
             COMMAND ${target}_replay ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/${target}
                     ${CMAKE_CURRENT_LIST_DIR}/fuzz/regression/${target})
    set_tests_properties(replay.${case} PROPERTIES TIMEOUT 120 LABELS replay)
endforeach()
