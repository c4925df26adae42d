# The documents' commands, as written and in their order, on a copy of the tracked files:
# scripts/kespa (with a device that does not exist), the hand build and cpack in the same
# build/, the install; the default generator in parallel and Ninja must then give the same
# kespa, install tree, KESPA.ZIP and the KESPA.COM of this tree. Builds without sanitizers,
# but five of them and one with the tests: about a minute, so it is long (label readme).
set(readme_tree_program "")
if(TARGET kespa_dos)
    set(readme_tree_program --tree-program ${CMAKE_BINARY_DIR}/dos/KESPA.COM)
endif()
add_test(NAME readme.hand_build
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme/hand_build.py
                 --source ${CMAKE_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/readme
                 --compiler ${CMAKE_CXX_COMPILER} --cmake ${CMAKE_COMMAND}
                 ${readme_tree_program})
set_tests_properties(readme.hand_build PROPERTIES TIMEOUT 900 COST 500 LABELS "long;readme")

# The test command's check that no test is skipped unless docs/developer.md names it, on
# the reports of a real CTest run.
add_test(NAME readme.skipped_tests
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme/skipped_tests_test.py
                 --work ${CMAKE_CURRENT_BINARY_DIR}/skipped_tests --cmake ${CMAKE_COMMAND}
                 --readme ${CMAKE_SOURCE_DIR}/docs/developer.md)
set_tests_properties(readme.skipped_tests PROPERTIES TIMEOUT 120 LABELS readme)

# Every command of README.md and docs/*.md: run as written in a copy of the tracked files
# where a test can run it (the first command, the help, the verdict, a log read back, the
# boot disks' mcopy, the static build, the signed build, the demos), else named with the
# reason it cannot run here. Two demos boot virtual machines side by side: a few minutes, so it is long.
add_test(NAME readme.commands
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme/doc_commands.py
                 --source ${CMAKE_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/doc_commands
                 --compiler ${CMAKE_CXX_COMPILER} --cmake ${CMAKE_COMMAND})
set_tests_properties(readme.commands PROPERTIES TIMEOUT 1500 COST 400 LABELS "long;readme")
