# The calendar and "TZ" conversion of the DOS clock, tested on the host.

kespa_unit_test(calendar_test calendar SOURCES ${CMAKE_CURRENT_LIST_DIR}/calendar_test.cpp
                LIBRARIES kespa_portable)

# The same file must compile as real-mode code, with the flags of every DOS program
# (dos_program.cmake), and ask for nothing the DOS image lacks (64-bit division helpers,
# memcpy and the like).
if(KESPA_DOS AND CMAKE_NM)
    add_test(NAME calendar.builds_for_dos
             COMMAND sh -c [=[
source=$1 object=$2 nm=$3
shift 3
"$@" -Werror -c "$source" -o "$object" || exit 1
undefined=$("$nm" -u "$object") || exit 1
if [ -n "$undefined" ]; then
    echo "undefined symbols in the DOS build:"
    echo "$undefined"
    exit 1
fi
echo "calendar.cpp builds for DOS with no undefined symbol"
]=] calendar_builds_for_dos
                     ${CMAKE_SOURCE_DIR}/platform/portable/calendar.cpp
                     ${CMAKE_CURRENT_BINARY_DIR}/calendar_dos.o
                     ${CMAKE_NM}
                     ${KESPA_DOS_COMPILE})
endif()
