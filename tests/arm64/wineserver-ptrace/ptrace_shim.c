/*
 * Preloaded into the arm64 chroot's wineserver alone (LD_PRELOAD), for the
 * ARM64 tests. Under qemu-user the wineserver cannot ptrace: qemu does not
 * emulate it, so every read of another process's memory failed, and with it
 * every module snapshot of another process (access denied). This library
 * answers the wineserver's attach, wait, peek and poke from /proc/PID/mem
 * instead. qemu maps the guest's memory 1:1 into its own process, so a guest
 * address is a valid offset there. The threads are not really stopped while
 * the wineserver reads; a module list read this way is the one a running
 * process has, which is all the tests need.
 *
 * Built freestanding for aarch64 Linux (no headers of the chroot needed): the
 * few libc functions it calls are found in the wineserver's own libc.
 */
#include <stdarg.h>

typedef long ssize_t;
typedef unsigned long size_t;
typedef long off_t;
typedef int pid_t;

int open(const char *path, int flags, ...);
int close(int fd);
ssize_t pread(int fd, void *buf, size_t count, off_t offset);
ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);
int kill(pid_t pid, int sig);
int *__errno_location(void);
void *dlsym(void *handle, const char *name);

/* Linux and glibc values for aarch64. */
#define RTLD_NEXT ((void *)-1l)
#define O_RDONLY 0
#define O_RDWR 2
#define O_CLOEXEC 02000000
#define EIO 5
#define ESRCH 3
#define PTRACE_PEEKTEXT 1
#define PTRACE_PEEKDATA 2
#define PTRACE_POKETEXT 4
#define PTRACE_POKEDATA 5
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17
/* What wait4 reports for a tracee stopped by SIGSTOP (19). */
#define STOPPED_BY_SIGSTOP ((19 << 8) | 0x7f)

/* The wineserver is single-threaded and holds one thread stopped at a time;
 * a few slots leave room. */
#define SLOTS 16
static struct { pid_t tid; int stop_reported; } attached[SLOTS];

static int find_slot(pid_t tid) {
    for (int i = 0; i < SLOTS; i++)
        if (attached[i].tid == tid) return i;
    return -1;
}

static void format_mem_path(char *out, pid_t tid) {
    static const char head[] = "/proc/";
    char digits[12];
    int n = 0, at = 0;
    unsigned value = (unsigned)tid;
    do { digits[n++] = (char)('0' + value % 10); value /= 10; } while (value);
    for (int i = 0; head[i]; i++) out[at++] = head[i];
    while (n) out[at++] = digits[--n];
    out[at++] = '/'; out[at++] = 'm'; out[at++] = 'e'; out[at++] = 'm'; out[at] = 0;
}

static int transfer(pid_t tid, void *addr, void *word, int write) {
    char path[32];
    format_mem_path(path, tid);
    int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t done = write ? pwrite(fd, word, sizeof(long), (off_t)addr)
                         : pread(fd, word, sizeof(long), (off_t)addr);
    close(fd);
    return done == (ssize_t)sizeof(long) ? 0 : -1;
}

long ptrace(int request, ...) {
    va_list args;
    va_start(args, request);
    pid_t tid = va_arg(args, pid_t);
    void *addr = va_arg(args, void *);
    void *data = va_arg(args, void *);
    va_end(args);

    switch (request) {
    case PTRACE_ATTACH: {
        if (kill(tid, 0) != 0) return -1; /* errno from kill: ESRCH when gone */
        int slot = find_slot(tid);
        if (slot < 0) slot = find_slot(0);
        if (slot < 0) { *__errno_location() = EIO; return -1; }
        attached[slot].tid = tid;
        attached[slot].stop_reported = 0;
        return 0;
    }
    case PTRACE_DETACH: {
        int slot = find_slot(tid);
        if (slot < 0) { *__errno_location() = ESRCH; return -1; }
        attached[slot].tid = 0;
        return 0;
    }
    case PTRACE_PEEKTEXT:
    case PTRACE_PEEKDATA: {
        long word = 0;
        if (transfer(tid, addr, &word, 0) != 0) { *__errno_location() = EIO; return -1; }
        *__errno_location() = 0; /* a word of -1 is data, not an error */
        return word;
    }
    case PTRACE_POKETEXT:
    case PTRACE_POKEDATA: {
        long word = (long)data;
        if (transfer(tid, addr, &word, 1) != 0) { *__errno_location() = EIO; return -1; }
        return 0;
    }
    default: {
        long (*real)(int, pid_t, void *, void *) =
            (long (*)(int, pid_t, void *, void *))dlsym(RTLD_NEXT, "ptrace");
        return real(request, tid, addr, data);
    }
    }
}

/* The attach above promised a stop; the wineserver waits for it. */
static int report_stop(pid_t pid, int *status) {
    int slot = pid > 0 ? find_slot(pid) : -1;
    if (slot < 0 || attached[slot].stop_reported) return 0;
    attached[slot].stop_reported = 1;
    if (status) *status = STOPPED_BY_SIGSTOP;
    return 1;
}

pid_t wait4(pid_t pid, int *status, int options, void *usage) {
    if (report_stop(pid, status)) return pid;
    pid_t (*real)(pid_t, int *, int, void *) = (pid_t (*)(pid_t, int *, int, void *))dlsym(RTLD_NEXT, "wait4");
    return real(pid, status, options, usage);
}

pid_t waitpid(pid_t pid, int *status, int options) {
    if (report_stop(pid, status)) return pid;
    pid_t (*real)(pid_t, int *, int) = (pid_t (*)(pid_t, int *, int))dlsym(RTLD_NEXT, "waitpid");
    return real(pid, status, options);
}
