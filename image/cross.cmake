# The loader's cross toolchain and flags. The loader links nothing but its own
# objects, so a call the compiler emits into libgcc fails the link.
find_program(MIPS_CXX mips-linux-gnu-g++ REQUIRED)
find_program(MIPS_LD mips-linux-gnu-ld REQUIRED)
find_program(MIPS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
find_program(MIPS_NM mips-linux-gnu-nm REQUIRED)
find_program(MIPS_CPP mips-linux-gnu-cpp REQUIRED)

set(MIPS_TARGET_FLAGS -march=mips32r2 -mtune=24kc -EB -mabi=32 -mno-abicalls -fno-pic
    -msoft-float -G0)
set(MIPS_CXX_FLAGS ${MIPS_TARGET_FLAGS} -std=c++20 -ffreestanding -fno-builtin
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-threadsafe-statics -fno-jump-tables -falign-functions=4 -fno-stack-protector -nostdinc++
    -Wall -Wextra -Werror -g)
set(MIPS_ASM_FLAGS ${MIPS_TARGET_FLAGS} -Wa,--fatal-warnings -g)

# Compiles one loader source for the target; sets OUT to the object's path.
function(kelvane_cross_compile SOURCE OUT)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${SOURCE})
    set(obj ${PROJECT_BINARY_DIR}/loader-obj/${rel}.o)
    get_filename_component(dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    get_filename_component(ext ${SOURCE} LAST_EXT)
    if(ext STREQUAL ".S")
        set(flags ${MIPS_ASM_FLAGS})
    elseif(rel STREQUAL "lzma/decoder.cpp")
        # The decoding loop is the boot's real work: tuned for speed.
        set(flags ${MIPS_CXX_FLAGS} -O2)
    else()
        # Everything else runs once per boot or waits on the UART: tuned for size.
        set(flags ${MIPS_CXX_FLAGS} -Os)
    endif()
    set(includes)
    foreach(d startup boot lzma console)
        list(APPEND includes -I${PROJECT_SOURCE_DIR}/${d})
    endforeach()
    add_custom_command(OUTPUT ${obj}
        COMMAND ${MIPS_CXX} ${flags} ${includes} -MD -MF ${obj}.d -c ${SOURCE} -o ${obj}
        DEPENDS ${SOURCE}
        DEPFILE ${obj}.d
        COMMENT "Cross-compiling ${rel}"
        VERBATIM)
    set(${OUT} ${obj} PARENT_SCOPE)
endfunction()
