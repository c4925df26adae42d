# Fails when a file under platform/ includes a file under app/: the targets serve the logic
# through platform/services.h and never depend on it.
# cmake -DSOURCE_DIR=<top of the sources> -P check_platform_includes.cmake
if(NOT DEFINED SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
file(REAL_PATH "${SOURCE_DIR}" top)
file(GLOB_RECURSE platform_files LIST_DIRECTORIES false
     "${top}/platform/*.h" "${top}/platform/*.hpp" "${top}/platform/*.cpp" "${top}/platform/*.c"
     "${top}/platform/*.S" "${top}/platform/*.inc")
list(LENGTH platform_files file_count)
if(file_count EQUAL 0)
    message(FATAL_ERROR "no source files under ${top}/platform")
endif()
cmake_path(APPEND top "app" OUTPUT_VARIABLE app_folder)
set(faults "")
foreach(file IN LISTS platform_files)
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${file}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS include_lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" named
                             "${line}")
        cmake_path(ABSOLUTE_PATH named BASE_DIRECTORY "${folder}" NORMALIZE
                   OUTPUT_VARIABLE included)
        # Also a name searched along an include path of the build (#include "app/kespa.h").
        if(named MATCHES "^(\\./)*app/")
            set(included "${top}/${named}")
        endif()
        cmake_path(IS_PREFIX app_folder "${included}" NORMALIZE into_app)
        if(into_app)
            file(RELATIVE_PATH shown "${top}" "${file}")
            string(STRIP "${line}" line)
            string(APPEND faults "\n  ${shown}: ${line}")
        endif()
    endforeach()
endforeach()
if(faults)
    message(FATAL_ERROR "platform/ includes app/:${faults}")
endif()
message(STATUS "${file_count} files under platform/, none includes app/")
