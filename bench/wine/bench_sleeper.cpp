// A process for the benchmark to find, list and end. Given the value of an
// inherited semaphore handle, it releases the semaphore once it runs (its
// modules are loaded by then), so the benchmark waits on one object for a
// whole crowd of them. Then it sleeps until it is terminated.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1) {
        const auto semaphore =
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::strtoull(argv[1], nullptr, 10)));
        ReleaseSemaphore(semaphore, 1, nullptr);
        CloseHandle(semaphore);
    }
    Sleep(INFINITE);
    return 0;
}
