# How every DOS program of this tree is built: one list of compiler flags and one link rule,
# for KESPA.COM, the DOS test programs, the benchmark's KBENCH.COM, the image-limit test and
# the calendar's real-mode compile check. Real-mode code is compiled by an x86 g++ with
# -m16 (KESPA_DOS_CXX_COMPILER, cmake/dos_compiler.cmake) and linked into a flat .COM image.
#
# Included by the top CMakeLists.txt, and in script mode (cmake -P) by tests that link by
# hand; there KESPA_DOS_CXX_COMPILER comes from the command line.
find_program(KESPA_DOS_OBJCOPY NAMES x86_64-linux-gnu-objcopy objcopy REQUIRED)

# Every object of an image must be built with the same flags: -mregparm=3 changes how
# arguments are passed, and without -fno-tree-loop-distribute-patterns or
# -fno-stack-protector the compiler may call memset, memcpy or a stack guard, which no DOS
# image of this tree has.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/freestanding_flags.cmake)
# -Oz (after the shared -Os) and the link-time optimisation (-flto) each make the image
# smaller: KESPA.COM must stay within 12 KiB. -flto lets the compiler see the whole program
# at the link: it inlines across files, drops what no path reaches and compares the
# countdown's seconds as integers, without the double helpers (float_helpers.cpp). Each
# of the -fno-* options after it and -malign-data=abi takes 30 to 60 bytes more off, as
# measured on KESPA.COM.
set(KESPA_DOS_CXX_FLAGS
    ${KESPA_FREESTANDING_CXX_FLAGS} -Oz -m16 -march=i386 -nostdlib -fno-pic -fno-pie
    -mgeneral-regs-only --param=min-pagesize=0 -fno-tree-loop-distribute-patterns
    -mregparm=3 -fomit-frame-pointer -mpreferred-stack-boundary=2 -flto
    -fno-tree-switch-conversion -fno-inline-small-functions -fno-jump-tables
    -fno-if-conversion -malign-data=abi)
set(KESPA_DOS_COMPILE ${KESPA_DOS_CXX_COMPILER} ${KESPA_DOS_CXX_FLAGS})

# The link rule, through the compiler, which runs the link-time optimisation with the same
# flags and hands the result to ld (never as a position-independent executable).
# --gc-sections drops what a program does not use; the linker script fails the link when
# the image, its .bss and its stack would not fit one 64 KiB segment. Options for ld alone
# are written -Wl,<option>.
set(KESPA_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/kespa.ld)
set(KESPA_DOS_LINK ${KESPA_DOS_COMPILE} -no-pie -fuse-ld=bfd -Wl,-m,elf_i386,--gc-sections
    -Wl,--orphan-handling=error,-z,noexecstack,--no-warn-rwx-segments,--build-id=none
    -Wl,-T,${KESPA_DOS_LINKER_SCRIPT})
set(KESPA_DOS_SIZE_REPORT ${CMAKE_CURRENT_LIST_DIR}/report_size.cmake)

if(CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

# What every DOS program of this tree is built on: start-up, DOS services, console.
set(KESPA_DOS_PLATFORM_SOURCES
    start.S start_program.cpp interrupt.S interrupt.cpp far_memory.cpp environment.cpp
    console.cpp commit.cpp record.cpp critical_error.S command.cpp clock.cpp wait.cpp
    terminate.cpp stop.cpp stop.S soft_double.cpp float_helpers.cpp names.cpp)
list(TRANSFORM KESPA_DOS_PLATFORM_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The memory functions the compiler calls on its own, shared with the UEFI image and in no
# host library (libc has them there).
list(APPEND KESPA_DOS_PLATFORM_SOURCES ${KESPA_PORTABLE_SOURCES}
     ${CMAKE_CURRENT_LIST_DIR}/../portable/memory.cpp)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/freestanding_program.cmake)

# The front of a packed .COM (unpack.S), linked flat on its own: it unpacks the image at
# the start (pack_com.py). Packing needs Python; without it a program is left unpacked.
set(KESPA_DOS_FRONT ${CMAKE_BINARY_DIR}/dos/UNPACK.BIN)
set(KESPA_DOS_PACKER ${CMAKE_CURRENT_LIST_DIR}/pack_com.py)
kespa_freestanding_program(kespa_dos_front ${KESPA_DOS_FRONT} PLATFORM DOS OBJECT_SUFFIX .o
    COMPILE ${KESPA_DOS_COMPILE}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpack.S
    LINK COMMAND ${KESPA_DOS_LINK} -o <OBJECT_DIR>/UNPACK.elf <OBJECTS>
         COMMAND ${KESPA_DOS_OBJCOPY} -O binary <OBJECT_DIR>/UNPACK.elf ${KESPA_DOS_FRONT}
    LINK_DEPENDS ${KESPA_DOS_LINKER_SCRIPT})

# kespa_dos_program(<target> <output .COM> [REPORT] [PACK] ENTRY <routine> SOURCES <file>...)
# Compiles the sources for real mode into <target>.objects/ of the current binary folder and
# links <output>, as part of the default build. ENTRY names the routine (a linker symbol)
# that the start-up calls as program_main. REPORT prints the size of the file and of the
# image, and the memory the program keeps after shrinking its block. PACK writes the image
# packed behind the unpacking front.
function(kespa_dos_program target output)
    cmake_parse_arguments(PARSE_ARGV 2 program "REPORT;PACK" "ENTRY" "SOURCES")
    if(NOT program_ENTRY)
        message(FATAL_ERROR "kespa_dos_program(${target}): no ENTRY")
    endif()
    get_filename_component(image_name ${output} NAME)
    set(map <OBJECT_DIR>/${image_name}.map)
    set(elf <OBJECT_DIR>/${image_name}.elf)
    set(image ${output})
    set(pack_command "")
    set(pack_depends "")
    if(program_PACK AND Python3_FOUND)
        set(image <OBJECT_DIR>/${image_name}.image)
        set(pack_command COMMAND ${Python3_EXECUTABLE} ${KESPA_DOS_PACKER} --front
                                 ${KESPA_DOS_FRONT} --image ${image} --map ${map}
                                 --output ${output})
        set(pack_depends ${KESPA_DOS_FRONT} ${KESPA_DOS_PACKER})
    elseif(program_PACK)
        message(STATUS "python3 not found: ${image_name} is left unpacked")
    endif()
    set(report_command "")
    if(program_REPORT)
        set(report_command COMMAND ${CMAKE_COMMAND} -DIMAGE=${output} -DUNPACKED=${image}
                                   -DMAP=${map} -P ${KESPA_DOS_SIZE_REPORT})
    endif()
    kespa_freestanding_program(${target} ${output} PLATFORM DOS OBJECT_SUFFIX .o
        COMPILE ${KESPA_DOS_COMPILE}
        SOURCES ${program_SOURCES}
        LINK COMMAND ${KESPA_DOS_LINK} -Wl,--defsym=program_main=${program_ENTRY},-Map=${map}
                     -o ${elf} <OBJECTS>
             COMMAND ${KESPA_DOS_OBJCOPY} -O binary ${elf} ${image}
             ${pack_command}
             ${report_command}
        LINK_DEPENDS ${KESPA_DOS_LINKER_SCRIPT} ${pack_depends})
    if(pack_depends)
        add_dependencies(${target} kespa_dos_front)
    endif()
endfunction()
