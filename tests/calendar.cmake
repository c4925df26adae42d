# The calendar and "TZ" conversion of the DOS clock, tested on the host.
include(GoogleTest)

add_executable(calendar_test ${CMAKE_CURRENT_LIST_DIR}/calendar_test.cpp
                             ${CMAKE_SOURCE_DIR}/platform/portable/calendar.cpp)
target_link_libraries(calendar_test PRIVATE GTest::gtest_main)
gtest_discover_tests(calendar_test)

# The same file must compile as real-mode code and ask for nothing the DOS image lacks
# (64-bit division helpers, memcpy and the like).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_NM)
    add_test(NAME calendar_builds_for_dos
             COMMAND sh -c [=[
"$1" -std=c++20 -m16 -march=i386 -Os -ffreestanding -nostdlib -fno-exceptions -fno-rtti \
    -fno-pic -fno-pie -mgeneral-regs-only -Wall -Wextra -Wconversion -Wsign-conversion -Werror \
    -c "$2" -o "$3" || exit 1
undefined=$("$4" -u "$3") || exit 1
if [ -n "$undefined" ]; then
    echo "undefined symbols in the DOS build:"
    echo "$undefined"
    exit 1
fi
echo "calendar.cpp builds for DOS with no undefined symbol"
]=] calendar_builds_for_dos
                     ${CMAKE_CXX_COMPILER}
                     ${CMAKE_SOURCE_DIR}/platform/portable/calendar.cpp
                     ${CMAKE_CURRENT_BINARY_DIR}/calendar_dos.o
                     ${CMAKE_NM})
endif()
