# Cross build for 32-bit Windows with the MinGW-w64 toolchain of Debian 12
# (package g++-mingw-w64-i686-posix).
#
# The -posix compilers use the winpthreads thread model: the -win32 ones have
# no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW32_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW32_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW32_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW32_PREFIX}-windres)
set(CMAKE_DLLTOOL ${MINGW32_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${MINGW32_PREFIX}-objdump)

# Only the cross toolchain's own headers and libraries: the build machine's
# /usr/include is never searched (header-only libraries are staged one by one,
# see win/windows.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW32_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles as on x86-64: SSE2 arithmetic instead of the x87 default, whose
# 80-bit intermediates round some products and quotients differently, so
# amounts would differ from the Linux build's in the last bit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Every binary carries its own C++ runtime, libgcc and winpthreads, so it
# imports only KERNEL32.dll and msvcrt.dll (plus the host's libraries) and no
# MinGW runtime DLL has to ship. Each DLL then has its own runtime: no C++
# object, allocation or exception may cross a DLL boundary.
#
# --disable-auto-import: data of another DLL is reached only through a
# __declspec(dllimport) declaration. Without it ld quietly resolves a plain
# extern to an import and patches the code at load time (pseudo-relocations).
set(MINGW32_LINK_FLAGS "-static -static-libgcc -static-libstdc++ -Wl,--disable-auto-import")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MINGW32_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MINGW32_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MINGW32_LINK_FLAGS}")
