# Prints the size of a DOS program's file, of its image where the file is packed, and the
# memory it keeps once start.S has shrunk its block.
# Run with -DIMAGE=<.COM file> -DMAP=<linker map> [-DUNPACKED=<the image, when packed>].
file(SIZE ${IMAGE} image_size)
set(unpacked_note "")
if(UNPACKED AND NOT UNPACKED STREQUAL IMAGE)
    file(SIZE ${UNPACKED} unpacked_size)
    set(unpacked_note " (packed; the image unpacked: ${unpacked_size} bytes)")
endif()
file(STRINGS ${MAP} kept_line REGEX "__kept_paragraphs = ")
string(REGEX MATCH "0x[0-9a-fA-F]+" kept_hex "${kept_line}")
math(EXPR kept_paragraphs "${kept_hex}")
math(EXPR kept_bytes "${kept_paragraphs} * 16")
get_filename_component(name ${IMAGE} NAME)
message("${name}: ${image_size} bytes${unpacked_note}; memory kept after the shrink: "
        "${kept_bytes} bytes (${kept_paragraphs} paragraphs: PSP, image, .bss and stack)")
