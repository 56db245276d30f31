// Loads the module named on its command line and stays alive until it is
// terminated. Says "ready <pid>" once the module is loaded, or
// "failed <error>" when it cannot be loaded.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("failed usage\n");
        return 2;
    }
    if (LoadLibraryA(argv[1]) == nullptr) {
        std::printf("failed %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::printf("ready %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
