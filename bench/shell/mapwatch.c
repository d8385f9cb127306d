/* Starts a program and reports how long it took until its first top-level window was mapped on
 * the X display, measured from just before the fork. Then waits for the program to end and exits
 * with its status.
 *
 *   mapwatch <timeout seconds> <program> [args...]
 *   mapwatch --watch <timeout seconds>
 *
 * Prints "pid <pid>" at once and "shown_ms <milliseconds>" when the window appears, each on its
 * own line. Without a window manager every top-level window is a child of the root window, so
 * watching the root's substructure sees it the moment the server maps it. If no window appears
 * within the timeout the program is killed and mapwatch exits with 124.
 *
 * With --watch it starts nothing: it prints "ready" once it is watching, then "shown_epoch_ms
 * <milliseconds since 1970>" (the wall clock, comparable with a page's performance.timeOrigin)
 * when any program maps a top-level window, and exits; 124 if none does in time. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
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

int main(int argc, char **argv) {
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
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        /* The program must not outlive the benchmark. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    printf("pid %d\n", (int)child);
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
