/* Native floor for the "subs" workload: many small subroutines, some calling
   others, all real calls that are never inlined, on globals as the program's
   variables are.
   Usage: subs N   (prints s, t, u and N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000
static int32_t a, b, c, i, r, s, t, u;
#define NOINLINE __attribute__((noinline)) static void
NOINLINE Sub500(void) { c = a - (a / 7) * 7; }
NOINLINE Sub510(void) { u = (int32_t)((uint32_t)u + (uint32_t)c); }
NOINLINE Sub520(void) { u = (int32_t)((uint32_t)u - (uint32_t)(t / 4)); }
NOINLINE Sub100(void) { a = (int32_t)((uint32_t)i + (uint32_t)r); Sub500(); }
NOINLINE Sub200(void) { b = (int32_t)((uint32_t)a * 3u); Sub510(); }
NOINLINE Sub300(void) { s = (int32_t)((uint32_t)s + (uint32_t)b - (uint32_t)c); }
NOINLINE Sub400(void) { t = (int32_t)((uint32_t)t + (uint32_t)(s > u)); Sub520(); }
static volatile int32_t limit = 50;
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    for (r = 1; r <= n; r++) {
        int32_t last = limit;
        for (i = 1; i <= last; i++) {
            Sub100();
            Sub200();
            Sub300();
            Sub400();
        }
    }
    printf("%d\n%d\n%d\n%d\n", s, t, u, r);
    return 0;
}
