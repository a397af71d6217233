# Cross build of the 32-bit Windows program with MinGW-w64 (posix threads, so
# that std::thread works) against the Qt and OpenSSL that
# tools/windows/deps.sh builds. One variable, as a cache variable or in the
# environment:
#   ZKEP_WIN_DEPS  the folder that tools/windows/deps.sh printed
if(NOT ZKEP_WIN_DEPS)
    set(ZKEP_WIN_DEPS "$ENV{ZKEP_WIN_DEPS}")
endif()
if(NOT ZKEP_WIN_DEPS)
    message(FATAL_ERROR "ZKEP_WIN_DEPS must name the folder that tools/windows/deps.sh printed")
endif()
# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZKEP_WIN_DEPS)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(host i686-w64-mingw32)
# Without it a 32-bit build computes floating point on the x87 unit, whose
# wider intermediates round some results differently from every 64-bit build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_C_COMPILER ${host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${host}-g++-posix)
set(CMAKE_RC_COMPILER ${host}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${host} ${ZKEP_WIN_DEPS}/qt ${ZKEP_WIN_DEPS}/openssl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR ${ZKEP_WIN_DEPS}/openssl)
