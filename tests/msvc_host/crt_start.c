/*
 * The start-up of the C host built in MSVC mode without MSVC: clang
 * --target=i686-pc-windows-msvc against MinGW's headers, linked by lld-link
 * with -nodefaultlib, so no C runtime library provides an entry point. This
 * one does what the runtime's would for the driver: the arguments from
 * msvcrt.dll, main, exit with its status (which flushes the streams).
 */
#include <stdarg.h>
#include <stdio.h>

int main(int argc, char** argv);
int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expand_wildcards,
                          int* startup_info);
__declspec(noreturn) void __cdecl exit(int status);

/* The compiler's mark that the program uses floating point. */
int _fltused = 0;

/* MinGW's stdio.h reaches the standard streams through __acrt_iob_func, which
 * msvcrt.dll does not export: its own array _iob holds them. */
static FILE* __cdecl standard_stream(unsigned index) {
    return &_iob[index];
}
FILE*(__cdecl* _imp____acrt_iob_func)(unsigned) = standard_stream;

/* MinGW's stdio.h turns snprintf into this, which its own library has and
 * msvcrt.dll does not; msvcrt's _vsnprintf leaves a cut text unterminated. */
int __cdecl __ms_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    const int length = _vsnprintf(buffer, size, format, arguments);
    if (size > 0 && (length < 0 || (size_t)length >= size)) buffer[size - 1] = '\0';
    return length;
}

void mainCRTStartup(void) {
    int argc = 0;
    int startup_info = 0;
    char** argv = NULL;
    char** environment = NULL;
    if (__getmainargs(&argc, &argv, &environment, 0, &startup_info) != 0) exit(255);
    exit(main(argc, argv));
}
