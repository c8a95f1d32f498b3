// alloc_count.c - an LD_PRELOAD counter of heap allocations for the line-rate benchmark. Every malloc,
// calloc, realloc and aligned allocation of the process adds one to a 64-bit counter (native byte order)
// that lives in a shared mapping of the file named by ALLOC_COUNT_FILE, so that run.sh reads the current
// count at any time (od -An -t u8 -N8 FILE) and takes the difference over a window. The counter has no
// thread and makes no system call of its own: it takes no processor time from the measured program.
//
// With ALLOC_TRACE_FILE set, the call stacks of allocations are written there (backtrace_symbols_fd
// lines, one blank line after each stack; addr2line -f -C -e PROGRAM OFFSET names them), from the moment
// a file named ALLOC_TRACE_FILE.start appears (the warm-up mark, looked for every 20 ms by a thread that
// runs only while tracing is asked for) and for at most ALLOC_TRACE_MAX allocations (1000).
//
//   cc -O2 -shared -fPIC -o alloc_count.so alloc_count.c -lpthread
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdbool.h>
#include <string.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

// Counts into a static counter until the constructor has mapped the file, then into the mapping.
static atomic_ulong g_early;
static atomic_ulong *_Atomic g_count = &g_early;
static atomic_bool g_tracing;   // the warm-up mark was seen
static atomic_long g_traceLeft;  // stacks still to write
static int g_traceFd = -1;
static __thread bool t_inTrace;  // backtrace may allocate: no stack of the tracer's own allocations

static void counted(void) {
    atomic_fetch_add_explicit(atomic_load_explicit(&g_count, memory_order_relaxed), 1, memory_order_relaxed);
    if (!atomic_load_explicit(&g_tracing, memory_order_relaxed) || t_inTrace) return;
    if (atomic_fetch_sub_explicit(&g_traceLeft, 1, memory_order_relaxed) <= 0) return;
    t_inTrace = true;
    void *frames[40];
    int n = backtrace(frames, 40);
    // One write per line, not stdio; the stacks of two threads may interleave only line by line.
    backtrace_symbols_fd(frames + 1, n - 1, g_traceFd);
    (void)!write(g_traceFd, "\n", 1);
    t_inTrace = false;
}

void *malloc(size_t size) {
    counted();
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size) {
    counted();
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t size) {
    counted();
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

static void *trace_mark_watcher(void *arg) {
    const char *mark = arg;
    while (access(mark, F_OK) != 0) {
        struct timespec t = {0, 20000000};
        nanosleep(&t, NULL);
    }
    atomic_store(&g_tracing, true);
    return NULL;
}

static void start_thread(void *(*body)(void *), void *arg) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, body, arg);
    pthread_attr_destroy(&attr);
}

__attribute__((constructor)) static void start(void) {
    const char *trace = getenv("ALLOC_TRACE_FILE");
    if (trace != NULL && *trace != 0) {
        g_traceFd = open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
        const char *max = getenv("ALLOC_TRACE_MAX");
        atomic_store(&g_traceLeft, max != NULL && *max != 0 ? atol(max) : 1000);
        void *frames[2];
        t_inTrace = true;
        backtrace(frames, 2);  // loads the unwinder now, not inside a counted allocation
        t_inTrace = false;
    }
    const char *path = getenv("ALLOC_COUNT_FILE");
    if (path != NULL && *path != 0) {
        int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 && ftruncate(fd, sizeof(unsigned long)) == 0) {
            void *page = mmap(NULL, sizeof(unsigned long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (page != MAP_FAILED) {
                atomic_ulong *mapped = page;
                atomic_store(mapped, atomic_load(&g_early));
                atomic_store(&g_count, mapped);
            }
        }
        if (fd >= 0) close(fd);
    }
    if (g_traceFd >= 0) {
        static char mark[4096];
        snprintf(mark, sizeof mark, "%s.start", trace);
        start_thread(trace_mark_watcher, mark);
    }
}
