// alloc_count.c - an LD_PRELOAD counter of heap allocations for the line-rate benchmark. Every malloc,
// calloc, realloc and aligned allocation of the process adds one; a thread of its own writes the count to
// the file named by ALLOC_COUNT_FILE every 20 ms, so that run.sh can take the difference over a window.
//
//   cc -O2 -shared -fPIC -o alloc_count.so alloc_count.c -lpthread
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

static atomic_ulong g_count;

void *malloc(size_t size) {
    atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) {
    atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size) {
    atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
    atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

static void *writer(void *arg) {
    const char *path = arg;
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    for (;;) {
        // open and write, not stdio: the counter's own writes must not allocate.
        int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[32];
            int n = snprintf(line, sizeof line, "%lu\n", atomic_load_explicit(&g_count, memory_order_relaxed));
            if (write(fd, line, (size_t)n) == n) rename(tmp, path);
            close(fd);
        }
        struct timespec t = {0, 20000000};
        nanosleep(&t, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    const char *path = getenv("ALLOC_COUNT_FILE");
    if (path == NULL || *path == 0) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, writer, (void *)path);
    pthread_attr_destroy(&attr);
}
