# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, so that std::thread works). Libraries are taken from the MinGW-w64
# root only; programs and tests run under Wine on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VERNAM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VERNAM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VERNAM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VERNAM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VERNAM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the MinGW-w64 libraries' own descriptions.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VERNAM_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything linked in (C and C++ runtime, threads, libgcrypt), so that the
# programs run on a bare Windows without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
