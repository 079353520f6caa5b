/* Screenshots of the window benchmark, fast enough to time actions by: ImageMagick takes a second
 * or more per shot on a busy machine, this takes a few milliseconds.
 *
 *   x_settle shot OUT.ppm
 *       the screen's top-left 1700x1040 as a PPM
 *   x_settle wait BEFORE.ppm IDLE.ppm REGION QUIET_MS TIMEOUT_S OUT.ppm
 *       polls the screen until it differs from BEFORE in REGION (WxH+X+Y), shows the right
 *       "Load XML" as IDLE does (no call under way), and then stays unchanged for QUIET_MS; prints
 *       the wall-clock time (seconds since the epoch) of the first frame of that state and writes
 *       it to OUT. Exit status 1 on timeout.
 *
 * Two pixels differ when a channel differs by more than 5% (antialiasing of a re-rendered text
 * does not count). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { W = 1700, H = 1040, FUZZ = 13 };

typedef struct {
    int w, h, x, y;
} Box;

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

/* RGB, W*H*3 bytes. */
static int grab(Display* d, unsigned char* rgb) {
    XImage* im = XGetImage(d, DefaultRootWindow(d), 0, 0, W, H, AllPlanes, ZPixmap);
    if (!im) return 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            unsigned long p = XGetPixel(im, x, y);
            unsigned char* o = rgb + 3 * ((size_t)y * W + x);
            o[0] = (unsigned char)((p & im->red_mask) >> 16);
            o[1] = (unsigned char)((p & im->green_mask) >> 8);
            o[2] = (unsigned char)(p & im->blue_mask);
        }
    XDestroyImage(im);
    return 1;
}

static int save(const char* path, const unsigned char* rgb) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    fprintf(f, "P6\n%d %d\n255\n", W, H);
    int ok = fwrite(rgb, 1, (size_t)W * H * 3, f) == (size_t)W * H * 3;
    return fclose(f) == 0 && ok;
}

static int load(const char* path, unsigned char* rgb) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    int w = 0, h = 0, max = 0;
    int ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && w == W && h == H && max == 255 && fgetc(f) != EOF &&
             fread(rgb, 1, (size_t)W * H * 3, f) == (size_t)W * H * 3;
    fclose(f);
    return ok;
}

static long differing(const unsigned char* a, const unsigned char* b, Box r) {
    long n = 0;
    for (int y = r.y; y < r.y + r.h && y < H; ++y)
        for (int x = r.x; x < r.x + r.w && x < W; ++x) {
            const unsigned char* p = a + 3 * ((size_t)y * W + x);
            const unsigned char* q = b + 3 * ((size_t)y * W + x);
            for (int c = 0; c < 3; ++c)
                if (abs(p[c] - q[c]) > FUZZ) {
                    ++n;
                    break;
                }
        }
    return n;
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "x_settle: cannot open the display\n");
        return 2;
    }
    unsigned char* cur = malloc((size_t)W * H * 3);
    unsigned char* first = malloc((size_t)W * H * 3);
    unsigned char* before = malloc((size_t)W * H * 3);
    unsigned char* idle = malloc((size_t)W * H * 3);
    if (!cur || !first || !before || !idle) return 2;
    if (argc == 3 && strcmp(argv[1], "shot") == 0) return grab(d, cur) && save(argv[2], cur) ? 0 : 2;
    Box region, button = {110, 36, 1271, 146}, all = {W, H, 0, 0};
    if (argc != 8 || strcmp(argv[1], "wait") != 0 ||
        sscanf(argv[4], "%dx%d+%d+%d", &region.w, &region.h, &region.x, &region.y) != 4) {
        fprintf(stderr, "usage: x_settle shot OUT.ppm | x_settle wait BEFORE IDLE REGION QUIET_MS TIMEOUT_S OUT\n");
        return 2;
    }
    if (!load(argv[2], before) || !load(argv[3], idle)) {
        fprintf(stderr, "x_settle: cannot read %s or %s\n", argv[2], argv[3]);
        return 2;
    }
    const int quiet_ms = atoi(argv[5]);
    const double end = now() + atof(argv[6]);
    int have_first = 0;
    double first_at = 0;
    while (now() < end) {
        const double at = now();
        if (!grab(d, cur)) return 2;
        const int done = differing(idle, cur, button) < 10 && differing(before, cur, region) > 30;
        if (!done) {
            have_first = 0;
        } else if (!have_first || differing(first, cur, all) >= 50) {
            memcpy(first, cur, (size_t)W * H * 3);
            first_at = at;
            have_first = 1;
        } else if ((at - first_at) * 1000 >= quiet_ms) {
            printf("%.3f\n", first_at);
            return save(argv[7], first) ? 0 : 2;
        }
        sleep_ms(20);
    }
    return 1;
}
