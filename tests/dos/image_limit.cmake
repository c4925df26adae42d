# The DOS linker script: a program whose image, .bss and stack fit one 64 KiB segment links,
# one a few bytes too big does not, with the script's own message.
# Built and linked as every DOS program is (dos_program.cmake).
# Run with -DKESPA_DOS_CXX_COMPILER=<g++> -DDOS_PROGRAM=<dos_program.cmake> -DWORK=<folder>.
include(${DOS_PROGRAM})
file(MAKE_DIRECTORY ${WORK})

function(link_with_bss bytes result_var output_var)
    set(source ${WORK}/bss_${bytes}.S)
    file(WRITE ${source} "
    .code16
    .section .start, \"ax\", @progbits
    .globl _start
_start:
    movw $filler, %ax
    ret
    .section .bss.filler, \"aw\", @nobits
filler:
    .skip ${bytes}
    .section .note.GNU-stack, \"\", @progbits
")
    execute_process(COMMAND ${KESPA_DOS_COMPILE} -c ${source} -o ${WORK}/bss_${bytes}.o
                    RESULT_VARIABLE compiled)
    if(NOT compiled EQUAL 0)
        message(FATAL_ERROR "could not assemble ${source}")
    endif()
    execute_process(COMMAND ${KESPA_DOS_LINK} -o ${WORK}/bss_${bytes}.elf ${WORK}/bss_${bytes}.o
                    RESULT_VARIABLE linked ERROR_VARIABLE errors)
    set(${result_var} ${linked} PARENT_SCOPE)
    set(${output_var} "${errors}" PARENT_SCOPE)
endfunction()

# 100h of PSP, 4 bytes of code (the .bss starts 16 bytes on), the 2 KiB stack: the end may
# be at 0xFFF0 at most.
math(EXPR largest "0xFFF0 - 0x100 - 0x10 - 0x800")
math(EXPR too_big "${largest} + 16")
link_with_bss(${largest} fits fits_errors)
link_with_bss(${too_big} over over_errors)
if(NOT fits EQUAL 0)
    message(FATAL_ERROR "an image that fits did not link: ${fits_errors}")
endif()
if(over EQUAL 0)
    message(FATAL_ERROR "an image past 64 KiB linked")
endif()
if(NOT over_errors MATCHES "do not fit one 64 KiB segment")
    message(FATAL_ERROR "the link failed, but not on the size: ${over_errors}")
endif()
message("a ${largest}-byte .bss links, ${too_big} bytes fail the link as they should")
