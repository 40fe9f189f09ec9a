# Cross build for 64-bit Windows with Debian's MinGW-w64, posix thread model (the win32 model
# lacks std::mutex and std::thread). Used by the windows-mingw preset and scripts/test-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kavrelo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kavrelo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kavrelo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kavrelo_mingw}-windres)
set(CMAKE_DLLTOOL ${kavrelo_mingw}-dlltool)

# Headers, libraries and CMake packages come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${kavrelo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's .pc files and never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${kavrelo_mingw}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test binaries run under Wine when ctest runs them.
find_program(KAVRELO_WINE NAMES wine wine64)
if(KAVRELO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRELO_WINE})
endif()
