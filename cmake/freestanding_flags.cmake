# The compiler flags that the DOS and the UEFI images share (dos_program.cmake,
# uefi_program.cmake): freestanding C++ without exceptions, run-time type information,
# unwind tables, stack guards or guarded statics, each function and datum in a section of
# its own for the linker to drop, and the warnings of every build of this tree. Each image
# adds what its processor and linker need. Usable in script mode (cmake -P) too.
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)
set(KESPA_FREESTANDING_CXX_FLAGS
    -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics -ffunction-sections
    -fdata-sections ${KESPA_WARNING_FLAGS})
