# What the cross build for Windows adds: running its programs under wine
# (tests and the real program), the build-time generator taken from a native
# build, and the program folder with its zip. Included only when
# cross-compiling for Windows.

# A native build of this tree (./test.sh makes one first): its image
# generator runs at build time, and the container exchange test uses its
# zkep_crypt.
set(ZKEP_NATIVE_BUILD "" CACHE PATH "A Linux build of this tree")
if(NOT ZKEP_NATIVE_BUILD)
    message(FATAL_ERROR "ZKEP_NATIVE_BUILD must name a Linux build of this tree (./test.sh --windows makes one)")
endif()

# MinGW's runtime DLLs that the programs load, copied into a folder of the
# build's own: MinGW's folders hold other DLLs too (a 32-bit zlib1.dll among
# them), and wine, which searches the same folders for DLLs of its own, must
# not find those. The compiler knows where they lie.
set(ZKEP_MINGW_RUNTIME ${CMAKE_BINARY_DIR}/mingw-runtime)
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
        message(FATAL_ERROR "MinGW's ${dll} not found")
    endif()
    file(COPY ${file} DESTINATION ${ZKEP_MINGW_RUNTIME})
endforeach()
set(ZKEP_WIN_DLL_FOLDERS ${ZKEP_WIN_DEPS}/qt/bin ${ZKEP_WIN_DEPS}/openssl/bin ${ZKEP_MINGW_RUNTIME})
set(ZKEP_QT_PLUGINS ${ZKEP_WIN_DEPS}/qt/plugins)

# Wine's 32-bit loader, and the folder of its own 32-bit DLLs, which stand
# for the system DLLs of Windows.
find_program(ZKEP_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_path(ZKEP_WINE_SYSTEM_DLLS NAMES kernel32.dll PATHS /usr/lib/x86_64-linux-gnu/wine/i386-windows
          /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)

find_program(ZKEP_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)

if(ZKEP_WINE)
    set(ZKEP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "The wine prefix of this build's programs")
    list(JOIN ZKEP_WIN_DLL_FOLDERS ";" ZKEP_WINEPATH)
    configure_file(${PROJECT_SOURCE_DIR}/tools/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
    set(ZKEP_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZKEP_WINE_RUN})
endif()

find_program(ZKEP_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
find_program(ZKEP_STRIP NAMES i686-w64-mingw32-strip REQUIRED)
find_program(ZKEP_ZIP NAMES zip REQUIRED)

# zkep_add_windows_package(<target>)
#
# The program folder zkep/ in the build folder, and zkep-win32.zip beside
# it, made again whenever <target> is built.
function(zkep_add_windows_package target)
    get_property(sprites GLOBAL PROPERTY ZKEP_TITLE_SPRITES)
    set(folder ${CMAKE_BINARY_DIR}/zkep)
    set(zip ${CMAKE_BINARY_DIR}/zkep-win32.zip)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND bash ${PROJECT_SOURCE_DIR}/tools/windows/deploy.sh ${ZKEP_OBJDUMP} ${ZKEP_STRIP} $<TARGET_FILE:${target}>
                ${ZKEP_QT_PLUGINS} ${folder} ${zip} ${sprites} -- ${ZKEP_WIN_DLL_FOLDERS}
        COMMENT "Making the program folder ${folder} and ${zip}"
        VERBATIM)
endfunction()
