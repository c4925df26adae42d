# What the build functions of the freestanding images (kespa_dos_program, kespa_uefi_program)
# share: each source compiled by a custom command with a flag list of its own, so that the
# host targets' compiler, sanitizer and warning options never reach the image, then the
# link, as part of the default build. Every command makes the folder it writes to: the
# Makefile generators, unlike Ninja, do not.
include_guard(GLOBAL)

# kespa_freestanding_program(<target> <output> PLATFORM <name> OBJECT_SUFFIX <suffix>
#                            COMPILE <compiler> <flag>... SOURCES <file>...
#                            LINK COMMAND <command line> [COMMAND ...] [LINK_DEPENDS <file>...])
# Compiles each source into <target>.objects/ of the current binary folder, as
# <folder>_<name><suffix>, with its dependency file. In the LINK commands <OBJECTS> stands
# for the objects and <OBJECT_DIR> for their folder.
function(kespa_freestanding_program target output)
    cmake_parse_arguments(PARSE_ARGV 2 program "" "PLATFORM;OBJECT_SUFFIX"
                          "COMPILE;SOURCES;LINK;LINK_DEPENDS")
    set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.objects)
    set(objects "")
    foreach(source ${program_SOURCES})
        get_filename_component(name ${source} NAME)
        get_filename_component(folder ${source} DIRECTORY)
        get_filename_component(folder ${folder} NAME)
        set(object ${object_dir}/${folder}_${name}${program_OBJECT_SUFFIX})
        add_custom_command(
            OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
            COMMAND ${program_COMPILE} -MD -MF ${object}.d -c ${source} -o ${object}
            DEPENDS ${source}
            DEPFILE ${object}.d
            COMMENT "Compiling ${folder}/${name} for ${program_PLATFORM}"
            VERBATIM)
        list(APPEND objects ${object})
    endforeach()

    set(link "")
    foreach(word ${program_LINK})
        if(word STREQUAL "<OBJECTS>")
            list(APPEND link ${objects})
        else()
            string(REPLACE "<OBJECT_DIR>" "${object_dir}" word "${word}")
            list(APPEND link "${word}")
        endif()
    endforeach()
    get_filename_component(image_name ${output} NAME)
    get_filename_component(output_dir ${output} DIRECTORY)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
        ${link}
        DEPENDS ${objects} ${program_LINK_DEPENDS}
        COMMENT "Linking ${image_name}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
