// ctrlc PID: sends Ctrl+C (CTRL_C_EVENT) to the console of process PID, as
// a user's key press would. Only a process attached to a console can send
// it there: this helper leaves its own console, attaches to that one,
// ignores the event itself and sends it to every process of the console.
// 0 sent; 1 bad usage; 2 no such console; 3 the send failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ctrlc PID\n");
        return 1;
    }
    DWORD pid = std::strtoul(argv[1], nullptr, 10);
    FreeConsole();
    if (!AttachConsole(pid)) {
        std::fprintf(stderr, "ctrlc: AttachConsole(%lu) failed (%lu)\n", pid, GetLastError());
        return 2;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "ctrlc: GenerateConsoleCtrlEvent failed (%lu)\n", GetLastError());
        return 3;
    }
    return 0;
}
