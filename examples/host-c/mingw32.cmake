# The 32-bit Windows cross compiler and nothing else: the example links with
# -static itself, so its DLLs and EXEs need no MinGW runtime DLL, whichever
# thread model (-posix or -win32) i686-w64-mingw32-gcc stands for.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
