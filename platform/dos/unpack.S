// The front of a packed .COM file (pack_com.py): DOS loads the file at offset 100h, this
// code moves the packed image and its decoder above where the image unpacks, and the
// decoder unpacks it to offset 100h and jumps there, to the program's own start-up, as if
// DOS had loaded the image itself. 8086 code: the start-up's processor check comes after.
// The packer fills in the header; the format is pack_com.py's (LZSS: a flag byte for each
// eight items, a set bit a literal byte, a clear bit a copy of 3 to 18 bytes from up to
// 4096 bytes back, as a little-endian word: bits 0-11 the distance less 1, 12-15 the
// length less 3).
    .code16
    .section .start, "ax", @progbits
    .globl _start
_start:
    // A short jump, so that the header starts at offset 2 (pack_com.py).
    .byte 0xeb, start - header
header:
need_paragraphs:    .word 0     // memory from the PSP on, to the moved decoder's end
moved_last:         .word 0     // the last byte of decoder and packed image, and where it
moved_target_last:  .word 0     //   goes
moved_count:        .word 0
packed_at:          .word 0     // where the packed image then starts
image_end:          .word 0     // 100h + the image's size
decoder_at:         .word decoder   // where the decoder is, then where the move puts it

start:
    // PSP:02h is the segment just past the block DOS gave: the move must stay inside it.
    movw %cs, %ax
    movw 2, %bx
    subw %ax, %bx
    cmpw need_paragraphs, %bx
    jb no_memory

    // Backwards: the target overlaps the source's end.
    std
    movw moved_last, %si
    movw moved_target_last, %di
    movw moved_count, %cx
    rep movsb
    cld
    movw packed_at, %si
    movw $0x100, %di
    movw image_end, %bp
    movw decoder_at, %ax
    jmp *%ax

no_memory:
    movw $memory_message, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c03, %ax
    int $0x21

memory_message:
    .ascii "KESPA: not enough memory.\r\n$"

// From here on the code runs where the move put it: relative jumps only.
    .globl decoder
decoder:
next_flags:
    lodsb
    movb %al, %dl
    movb $8, %dh
next_item:
    cmpw %bp, %di
    jae unpacked
    shrb $1, %dl
    jnc copy
    movsb
    jmp item_done
copy:
    lodsw
    movw %ax, %bx
    andb $0x0f, %bh
    movb $4, %cl
    shrb %cl, %ah
    movb %ah, %cl
    xorb %ch, %ch
    addb $3, %cl
    pushw %si
    movw %di, %si
    subw %bx, %si
    decw %si
    rep movsb
    popw %si
item_done:
    decb %dh
    jnz next_item
    jmp next_flags
unpacked:
    movw $0x100, %ax
    jmp *%ax

    .section .note.GNU-stack, "", @progbits
