# The build steps from loader sources and a raw kernel to the shipped image:
# compile the loader, compress the kernel into the embedded stream, link the
# raw image and wrap it in the ELF container.
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)

set(KELVANE_RAM_MIB 32 CACHE STRING "RAM of the board the image is built for, in MiB")

file(GLOB KELVANE_LOADER_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/startup/*.S
    ${PROJECT_SOURCE_DIR}/boot/*.cpp
    ${PROJECT_SOURCE_DIR}/lzma/*.cpp
    ${PROJECT_SOURCE_DIR}/console/*.cpp)
set(KELVANE_LOADER_OBJECTS)
foreach(src ${KELVANE_LOADER_SOURCES})
    kelvane_cross_compile(${src} obj)
    list(APPEND KELVANE_LOADER_OBJECTS ${obj})
endforeach()

set(KELVANE_LINK_SCRIPT ${PROJECT_BINARY_DIR}/loader.ld)
add_custom_command(OUTPUT ${KELVANE_LINK_SCRIPT}
    COMMAND ${MIPS_CPP} -x c -P -undef -nostdinc -I${PROJECT_SOURCE_DIR}/startup
            ${PROJECT_SOURCE_DIR}/startup/loader.ld -o ${KELVANE_LINK_SCRIPT}
    DEPENDS ${PROJECT_SOURCE_DIR}/startup/loader.ld ${PROJECT_SOURCE_DIR}/startup/layout.h
    VERBATIM)

set(KELVANE_CONTAINER_SCRIPT ${PROJECT_BINARY_DIR}/container.ld)
add_custom_command(OUTPUT ${KELVANE_CONTAINER_SCRIPT}
    COMMAND ${MIPS_CPP} -x c -P -undef -nostdinc -I${PROJECT_SOURCE_DIR}/startup
            ${PROJECT_SOURCE_DIR}/image/container.ld -o ${KELVANE_CONTAINER_SCRIPT}
    DEPENDS ${PROJECT_SOURCE_DIR}/image/container.ld ${PROJECT_SOURCE_DIR}/startup/layout.h
    VERBATIM)

set(KELVANE_LD_FLAGS -EB -nostdlib --orphan-handling=error --fatal-warnings)

# The loader without its stream: where the stream will start.
set(KELVANE_PROBE ${PROJECT_BINARY_DIR}/loader-probe.elf)
add_custom_command(OUTPUT ${KELVANE_PROBE}
    COMMAND ${MIPS_LD} ${KELVANE_LD_FLAGS} -T ${KELVANE_LINK_SCRIPT}
            ${KELVANE_LOADER_OBJECTS} -o ${KELVANE_PROBE}
    DEPENDS ${KELVANE_LOADER_OBJECTS} ${KELVANE_LINK_SCRIPT}
    COMMENT "Linking the loader without its stream"
    VERBATIM)

# What every image is linked from; images built in other folders wait for it.
add_custom_target(loader-objects DEPENDS ${KELVANE_LOADER_OBJECTS} ${KELVANE_PROBE}
                                         ${KELVANE_LINK_SCRIPT} ${KELVANE_CONTAINER_SCRIPT})

# kelvane_image(NAME DIR dir KERNEL raw.bin [ENCODER_ARGS ...])
#   dir/kernel.lzma, dir/loader-syms.elf, dir/loader.bin, dir/loader.elf
# kelvane_image(NAME DIR dir STREAM file.lzma)
#   embeds a ready-made stream as it is (test images)
# DEPENDS: further files or targets the stream is made from
function(kelvane_image NAME)
    cmake_parse_arguments(IMG "" "DIR;KERNEL;STREAM" "ENCODER_ARGS;DEPENDS" ${ARGN})
    set(dir ${IMG_DIR})
    file(MAKE_DIRECTORY ${dir})
    if(IMG_STREAM)
        set(stream ${IMG_STREAM})
    else()
        set(stream ${dir}/kernel.lzma)
        add_custom_command(OUTPUT ${stream}
            COMMAND ${PROJECT_SOURCE_DIR}/image/compress-kernel.sh ${MIPS_NM} ${KELVANE_PROBE}
                    $<TARGET_FILE:lzma-alone-encode> --ram-mib ${KELVANE_RAM_MIB}
                    ${IMG_ENCODER_ARGS} ${IMG_KERNEL} -o ${stream}
            DEPENDS ${IMG_KERNEL} ${KELVANE_PROBE} lzma-alone-encode
                    ${PROJECT_SOURCE_DIR}/image/compress-kernel.sh ${IMG_DEPENDS}
            COMMENT "Compressing ${IMG_KERNEL}"
            VERBATIM)
    endif()

    set(stream_obj ${dir}/kernel-stream.o)
    add_custom_command(OUTPUT ${stream_obj}
        COMMAND ${MIPS_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
                --rename-section .data=.kernel_stream,alloc,load,readonly,data,contents
                --wildcard --strip-symbol=_binary_*
                ${stream} ${stream_obj}
        DEPENDS ${stream} ${IMG_DEPENDS}
        VERBATIM)

    add_custom_command(OUTPUT ${dir}/loader-syms.elf
        COMMAND ${MIPS_LD} ${KELVANE_LD_FLAGS} -T ${KELVANE_LINK_SCRIPT}
                ${KELVANE_LOADER_OBJECTS} ${stream_obj} -o ${dir}/loader-syms.elf
        DEPENDS ${KELVANE_LOADER_OBJECTS} ${stream_obj} ${KELVANE_LINK_SCRIPT}
        COMMENT "Linking ${NAME}"
        VERBATIM)

    add_custom_command(OUTPUT ${dir}/loader.bin
        COMMAND ${MIPS_OBJCOPY} -O binary ${dir}/loader-syms.elf ${dir}/loader.bin
        DEPENDS ${dir}/loader-syms.elf
        VERBATIM)

    # objcopy names the _binary_* symbols after the input path: run it beside loader.bin.
    add_custom_command(OUTPUT ${dir}/loader.elf
        COMMAND ${MIPS_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
                --rename-section .data=.text,alloc,load,readonly,code,contents
                loader.bin loader-bin.o
        COMMAND ${MIPS_LD} -EB -z max-page-size=0x1000 -T ${KELVANE_CONTAINER_SCRIPT}
                loader-bin.o -o loader.elf
        DEPENDS ${dir}/loader.bin ${KELVANE_CONTAINER_SCRIPT}
        WORKING_DIRECTORY ${dir}
        COMMENT "Wrapping ${NAME} in its ELF container"
        VERBATIM)

    add_custom_target(${NAME} ALL DEPENDS ${dir}/loader.elf ${dir}/loader.bin ${dir}/loader-syms.elf)
    add_dependencies(${NAME} loader-objects)
endfunction()
