/* KESPA.COM and the test tools: a flat .COM image, loaded at offset 100h of its segment,
   that must fit one 64 KiB segment together with its .bss and stack. The link writes ELF,
   which objcopy then flattens: with OUTPUT_FORMAT("binary") ld keeps every section that
   --gc-sections should drop. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The deepest call chain (run_command into EXEC) needs under 1 KiB; interrupt handlers of
   the BIOS and of resident programs run on this stack too. */
stack_size = 0x800;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    /* Nothing runs constructors of globals here: there must be none. */
    .init_array : { __init_array_start = .; KEEP(*(.init_array .init_array.*)) __init_array_end = .; }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    .stack (NOLOAD) : {
        . = ALIGN(16);
        . += stack_size;
        __stack_top = .;
    }
    __memory_end = .;
    /* Paragraphs the program keeps when it shrinks its block, its PSP included. */
    __kept_paragraphs = (__memory_end + 15) >> 4;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) *(.ctors*) *(.gnu.*)
        *(.dynamic) *(.dynsym) *(.dynstr) *(.interp) *(.hash) *(.rel.*) *(.rela.*) *(.got*)
        *(.plt*) *(.iplt) *(.igot*) *(.rel.iplt)
    }
}

ASSERT(__init_array_end == __init_array_start, "a global needs a constructor, which nothing would run")
ASSERT(__memory_end <= 0xFFF0, "the image, its .bss and its stack do not fit one 64 KiB segment")
