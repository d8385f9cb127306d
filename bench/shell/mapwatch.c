/* Starts a program and reports how long it took until its first top-level window was mapped on
 * the X display, measured from just before the fork. Then waits for the program to end and exits
 * with its status.
 *
 *   mapwatch <timeout seconds> <program> [args...]
 *   mapwatch --watch <timeout seconds>
 *
 * Prints "pid <pid>" and "start_epoch_ms <milliseconds since 1970>" (the wall clock just before
 * the fork, comparable with a page's performance.timeOrigin) at once and "shown_ms <milliseconds>"
 * when the window appears, each on its own line; what the program prints comes through as well. Without a window manager every top-level window is a child of the root window, so
 * watching the root's substructure sees it the moment the server maps it. If no window appears
 * within the timeout the program is killed and mapwatch exits with 124.
 *
 * With --watch it starts nothing: it prints "ready" once it is watching, then "shown_epoch_ms
 * <milliseconds since 1970>" (the wall clock, comparable with a page's performance.timeOrigin)
 * when any program maps a top-level window, and exits; 124 if none does in time.
 *
 *   mapwatch --memory <pid> [pid...]
 *
 * With --memory it reads which physical pages the given processes hold (/proc/<pid>/pagemap, which
 * names page frames only to root) and prints, in KiB:
 *   alone_kib    every page frame any of them maps, counted once: what the processes hold together,
 *                shared libraries included, as they would if nothing else ran on the machine (their
 *                PSS summed, had no other process mapped any of their pages);
 *   anon_kib     of those, the anonymous ones (heaps, stacks, JIT code; not files, not shared memory);
 *   outside_kib  of those, the ones some process outside the given ones maps too (their PSS then
 *                gives only a share of such a page to the given processes).
 * Exits with 3 when page frames cannot be read (not root). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <poll.h>
#include <stdint.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double epoch_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Waits until a top-level window is mapped (0), the time since `start` passes `timeout_ms` (124)
 * or, when `child` is not 0, that child ends first (1). */
static int wait_for_map(Display *display, double start, double timeout_ms, pid_t child) {
    int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) return 0;
        }
        double left = timeout_ms - (now_ms() - start);
        if (left <= 0) return 124;
        struct pollfd p = {.fd = fd, .events = POLLIN};
        poll(&p, 1, left < 100 ? (int)left + 1 : 100);
        if (child != 0 && waitpid(child, NULL, WNOHANG) == child) return 1;
    }
}

/* One page frame mapped by the given processes: its number, the mappings of it among them, and
 * whether it holds a file's page or shared memory. */
struct frame {
    uint64_t pfn;
    uint32_t count;
    uint32_t file;
};

static int by_pfn(const void *a, const void *b) {
    uint64_t x = ((const struct frame *)a)->pfn, y = ((const struct frame *)b)->pfn;
    return x < y ? -1 : x > y;
}

static struct frame *frames;
static size_t frames_used, frames_room;

static int add_frame(uint64_t pfn, int file) {
    if (frames_used == frames_room) {
        size_t room = frames_room ? frames_room * 2 : 1 << 16;
        struct frame *bigger = realloc(frames, room * sizeof *frames);
        if (!bigger) return -1;
        frames = bigger;
        frames_room = room;
    }
    frames[frames_used++] = (struct frame){.pfn = pfn, .count = 1, .file = (uint32_t)file};
    return 0;
}

/* Adds the resident page frames of one process. Only mappings with resident pages are read
 * (smaps says which): the script engine reserves tens of GiB of address space it never touches. */
static int read_process(long pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/smaps", pid);
    FILE *smaps = fopen(path, "r");
    snprintf(path, sizeof path, "/proc/%ld/pagemap", pid);
    int pagemap = open(path, O_RDONLY);
    if (!smaps || pagemap < 0) {
        if (smaps) fclose(smaps);
        if (pagemap >= 0) close(pagemap);
        return 1; /* gone meanwhile */
    }
    const long page = sysconf(_SC_PAGESIZE);
    char line[4096];
    uint64_t start = 0, end = 0;
    int status = 0;
    static uint64_t entries[4096];
    while (status == 0 && fgets(line, sizeof line, smaps)) {
        uint64_t lo, hi;
        if (sscanf(line, "%" SCNx64 "-%" SCNx64 " ", &lo, &hi) == 2) {
            start = lo;
            end = hi;
            continue;
        }
        unsigned long rss;
        if (sscanf(line, "Rss: %lu kB", &rss) != 1 || rss == 0) continue;
        for (uint64_t at = start; at < end && status == 0;) {
            size_t n = (end - at) / page;
            if (n > sizeof entries / sizeof *entries) n = sizeof entries / sizeof *entries;
            ssize_t got = pread(pagemap, entries, n * sizeof *entries, (off_t)(at / page * 8));
            if (got <= 0) break;
            n = (size_t)got / sizeof *entries;
            for (size_t i = 0; i < n; i++) {
                if (!(entries[i] >> 63)) continue; /* not present */
                uint64_t pfn = entries[i] & ((UINT64_C(1) << 55) - 1);
                if (pfn == 0) status = 3; /* frames hidden: not root */
                else if (add_frame(pfn, (int)((entries[i] >> 61) & 1)) != 0) status = 2;
            }
            at += n * page;
        }
    }
    fclose(smaps);
    close(pagemap);
    return status;
}

static int memory(int count, char **pids) {
    for (int i = 0; i < count; i++) {
        int status = read_process(strtol(pids[i], NULL, 10));
        if (status == 3) {
            fprintf(stderr, "mapwatch: page frames are hidden (run as root)\n");
            return 3;
        }
        if (status == 2) return 2;
    }
    qsort(frames, frames_used, sizeof *frames, by_pfn);
    size_t distinct = 0;
    for (size_t i = 0; i < frames_used; i++) {
        if (distinct > 0 && frames[distinct - 1].pfn == frames[i].pfn) {
            frames[distinct - 1].count++;
            frames[distinct - 1].file |= frames[i].file;
        } else {
            frames[distinct++] = frames[i];
        }
    }
    /* How many mappings each frame has machine-wide. */
    int counts = open("/proc/kpagecount", O_RDONLY);
    const uint64_t kib = (uint64_t)sysconf(_SC_PAGESIZE) / 1024;
    uint64_t alone = 0, anon = 0, outside = 0;
    for (size_t i = 0; i < distinct; i++) {
        alone += kib;
        if (!frames[i].file) anon += kib;
        uint64_t all = 0;
        if (counts >= 0 && pread(counts, &all, sizeof all, (off_t)(frames[i].pfn * 8)) == sizeof all &&
            all > frames[i].count)
            outside += kib;
    }
    if (counts >= 0) close(counts);
    printf("alone_kib %" PRIu64 "\nanon_kib %" PRIu64 "\noutside_kib %" PRIu64 "\n", alone, anon,
           outside);
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--memory") == 0) return memory(argc - 2, argv + 2);
    int watch = argc == 3 && strcmp(argv[1], "--watch") == 0;
    if (argc < 3) {
        fprintf(stderr, "usage: %s <timeout seconds> <program> [args...] | --watch <timeout seconds>\n",
                argv[0]);
        return 2;
    }
    double timeout_ms = atof(argv[watch ? 2 : 1]) * 1000.0;
    /* On a machine under heavy load a connection to the X server now and then fails at once while
     * the server runs on; it is tried again for a few seconds before the run is given up. */
    Display *display = NULL;
    for (int attempt = 0; attempt < 50 && !display; attempt++) {
        if (attempt > 0) usleep(100 * 1000);
        errno = 0;
        display = XOpenDisplay(NULL);
    }
    if (!display) {
        fprintf(stderr, "mapwatch: cannot open the display %s (%s)\n", getenv("DISPLAY") ?: "(unset)",
                errno ? strerror(errno) : "no error number");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    if (watch) {
        printf("ready\n");
        fflush(stdout);
        int result = wait_for_map(display, now_ms(), timeout_ms, 0);
        if (result == 0) printf("shown_epoch_ms %.1f\n", epoch_ms());
        return result;
    }

    double start = now_ms();
    double start_epoch = epoch_ms();
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        /* The program must not outlive the benchmark. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    printf("pid %d\nstart_epoch_ms %.1f\n", (int)child, start_epoch);
    fflush(stdout);

    switch (wait_for_map(display, start, timeout_ms, child)) {
    case 0:
        printf("shown_ms %.1f\n", now_ms() - start);
        fflush(stdout);
        break;
    case 124:
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
        return 124;
    default:
        fprintf(stderr, "mapwatch: the program ended before showing a window\n");
        return 1;
    }
    XCloseDisplay(display);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
