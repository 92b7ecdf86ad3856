/* A slow-flushing disk for whole-run benchmarks, loaded with LD_PRELOAD:
 * every fsync and fdatasync sleeps first (8 ms, or TKX_FLUSH_DELAY_US
 * microseconds) and then makes the real call, so the data still reaches the
 * disk and the call's result is the real one. A hard disk or a network share
 * takes milliseconds to force a file to disk where an SSD takes far less.
 *   LD_PRELOAD=<builddir>/bin/libbench_slow_flush.so tavrokx ...
 * Other flushes (sync, syncfs, msync, O_SYNC writes) are left alone: the
 * program does not use them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

typedef int (*FlushCall)(int);

static long DelayMicroseconds(void)
{
    const char* text = getenv("TKX_FLUSH_DELAY_US");
    if (text && *text) {
        char* end = NULL;
        long value = strtol(text, &end, 10);
        if (*end == '\0' && value >= 0)
            return value;
    }
    return 8000;
}

/* Sleeps the whole delay, signals or not. */
static void Wait(void)
{
    const long us = DelayMicroseconds();
    struct timespec left = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int Forward(const char* name, int fd)
{
    const int saved = errno;
    Wait();
    errno = saved;
    FlushCall real = (FlushCall)dlsym(RTLD_NEXT, name);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

int fsync(int fd) { return Forward("fsync", fd); }

int fdatasync(int fd) { return Forward("fdatasync", fd); }
