// The system entry of a windowless program. TWIN_GUI_ENTRY(fn) defines it
// and hands fn the argument count and vector that the C run time prepared
// from the command line; fn's answer is the process exit code. On Windows
// the entry is WinMain (the program is linked for the GUI subsystem).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <cstdlib>
#define TWIN_GUI_ENTRY(fn) \
    int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return fn(__argc, __argv); }
#else
#define TWIN_GUI_ENTRY(fn) \
    int main(int argc, char **argv) { return fn(argc, argv); }
#endif
