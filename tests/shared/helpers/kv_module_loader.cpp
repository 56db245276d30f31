// Loads every module named on its command line and stays alive until it is
// terminated. Says "ready <pid>" once they are all loaded, or
// "failed <error> <module>" when one cannot be loaded.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("failed usage\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (LoadLibraryA(argv[i]) == nullptr) {
            std::printf("failed %lu %s\n", GetLastError(), argv[i]);
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("ready %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
