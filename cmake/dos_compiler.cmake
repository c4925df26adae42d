# KESPA.COM is real-mode x86 code, compiled by a g++ for x86 (-m16): this build's own
# compiler when it takes -m16, else an x86 g++ found beside it (a cross build for another
# processor on a PC). KESPA_DOS_CXX_COMPILER names it, empty when none is at hand; then
# KESPA_DOS is off by default.
if(NOT DEFINED KESPA_DOS_CXX_COMPILER)
    set(candidates ${CMAKE_CXX_COMPILER})
    foreach(name x86_64-linux-gnu-g++ i686-linux-gnu-g++)
        find_program(found_${name} NAMES ${name} NO_CACHE)
        if(found_${name})
            list(APPEND candidates ${found_${name}})
        endif()
    endforeach()
    set(dos_compiler "")
    foreach(candidate ${candidates})
        execute_process(COMMAND ${candidate} -m16 -march=i386 -x c++ -c -o /dev/null -
                        INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(status EQUAL 0)
            set(dos_compiler ${candidate})
            break()
        endif()
    endforeach()
    set(KESPA_DOS_CXX_COMPILER "${dos_compiler}" CACHE FILEPATH
        "The x86 g++ that compiles KESPA.COM (-m16); empty: none at hand")
endif()
if(KESPA_DOS_CXX_COMPILER)
    set(KESPA_DOS_DEFAULT ON)
else()
    set(KESPA_DOS_DEFAULT OFF)
endif()
