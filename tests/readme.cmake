# The README's hand build and install, as written, on a copy of the tracked files: the
# default generator serially and in parallel, and Ninja, must give the same kespa, install
# tree, KESPA.ZIP and the KESPA.COM of this tree. Without tests or sanitizers: a few seconds
# a build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(readme_tree_program "")
if(TARGET kespa_dos)
    set(readme_tree_program --tree-program ${CMAKE_BINARY_DIR}/dos/KESPA.COM)
endif()
add_test(NAME readme.hand_build
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/readme/hand_build.py
                 --source ${CMAKE_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/readme
                 --compiler ${CMAKE_CXX_COMPILER} --cmake ${CMAKE_COMMAND}
                 ${readme_tree_program})
set_tests_properties(readme.hand_build PROPERTIES TIMEOUT 900 COST 500 LABELS build)
