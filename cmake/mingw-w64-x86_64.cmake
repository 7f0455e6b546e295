# Cross-building for 64-bit Windows with Debian's mingw-w64 compiler, in its POSIX threads
# flavour (std::thread), into executables that need no DLL beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEKARCHIVE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEKARCHIVE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEKARCHIVE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VEKARCHIVE_MINGW}-windres)
set(CMAKE_AR ${VEKARCHIVE_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VEKARCHIVE_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${VEKARCHIVE_MINGW}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${VEKARCHIVE_MINGW}-strip CACHE FILEPATH "")

# The libraries and headers of the target only, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${VEKARCHIVE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so that the .exe runs on a PC that has none of them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
