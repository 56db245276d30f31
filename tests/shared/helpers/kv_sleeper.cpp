// A process that does nothing until it is terminated. It says "ready <pid>"
// once it runs, so a test never has to guess when it has started.
#include <windows.h>

#include <cstdio>

int main() {
    std::printf("ready %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
