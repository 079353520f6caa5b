/* Drives the real window with synthetic pointer input and watches a region of the screen, on one
 * clock: the window benchmark's eyes and hands. Reads one command a line on stdin, answers one line:
 *   move X Y                       -> ok
 *   click X Y                      -> ok            (button 1)
 *   wheel X Y N up|down GAP_MS     -> ok            (N wheel steps GAP_MS apart, pointer at X Y)
 *   watch W H X Y FOR_MS           -> first LAST N  (ms from the command to the region's first and
 *                                                    last change, -1 when none; N changes seen)
 *   shot W H X Y FILE              -> ok            (the region as a binary PPM)
 * Usage: probe (DISPLAY names the server). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
    nanosleep(&t, NULL);
}

static uint64_t region_hash(Display* d, int w, int h, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img) return 0;
    uint64_t hash = 1469598103934665603ull;
    size_t n = (size_t)img->bytes_per_line * (size_t)img->height;
    const unsigned char* p = (const unsigned char*)img->data;
    for (size_t i = 0; i < n; i++) hash = (hash ^ p[i]) * 1099511628211ull;
    XDestroyImage(img);
    return hash;
}

static void shot(Display* d, int w, int h, int x, int y, const char* file) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    FILE* f = fopen(file, "wb");
    if (!img || !f) {
        if (img) XDestroyImage(img);
        if (f) fclose(f);
        return;
    }
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            unsigned long px = XGetPixel(img, i, j);
            unsigned char rgb[3] = {(unsigned char)(px >> 16), (unsigned char)(px >> 8), (unsigned char)px};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
    XDestroyImage(img);
}

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "probe: cannot open display\n");
        return 1;
    }
    char line[1024];
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin)) {
        int x, y, w, h, n, gap, ms;
        char dir[8], file[900];
        if (sscanf(line, "move %d %d", &x, &y) == 2) {
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            XSync(d, False);
            puts("ok");
        } else if (sscanf(line, "click %d %d", &x, &y) == 2) {
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
            XSync(d, False);
            puts("ok");
        } else if (sscanf(line, "wheel %d %d %d %7s %d", &x, &y, &n, dir, &gap) == 5) {
            unsigned button = strcmp(dir, "up") == 0 ? 4 : 5;
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            XSync(d, False);
            for (int i = 0; i < n; i++) {
                if (i > 0) sleep_ms(gap);
                XTestFakeButtonEvent(d, button, True, CurrentTime);
                XTestFakeButtonEvent(d, button, False, CurrentTime);
                XSync(d, False);
            }
            puts("ok");
        } else if (sscanf(line, "watch %d %d %d %d %d", &w, &h, &x, &y, &ms) == 5) {
            double t0 = now_ms();
            uint64_t last = region_hash(d, w, h, x, y);
            double first_change = -1, last_change = -1;
            int changes = 0;
            while (now_ms() - t0 < ms) {
                sleep_ms(4);
                uint64_t cur = region_hash(d, w, h, x, y);
                if (cur != last) {
                    double t = now_ms() - t0;
                    if (first_change < 0) first_change = t;
                    last_change = t;
                    changes++;
                    last = cur;
                }
            }
            printf("%.0f %.0f %d\n", first_change, last_change, changes);
        } else if (sscanf(line, "shot %d %d %d %d %899s", &w, &h, &x, &y, file) == 5) {
            shot(d, w, h, x, y, file);
            puts("ok");
        } else {
            puts("error");
        }
    }
    XCloseDisplay(d);
    return 0;
}
