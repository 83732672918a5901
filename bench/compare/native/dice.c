/* Native floor for the "dice" workload: pairs of dice thrown with the
   interpreter's generator and rnd formula, their sum, the doubles and a walk
   up on more than 7 and down on less.
   Usage: dice N   (prints s, w, p and N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000
static uint32_t state = 1;
static int32_t Rnd(int32_t bound)
{
    state = state * 214013u + 2531011u;
    return (int32_t)((state >> 16) & 0x7FFF) / (32767 / bound) + 1;
}
static volatile int32_t limit = 100;
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    uint32_t s = 0, w = 0, p = 0;
    int32_t r, i, x, y;
    for (r = 1; r <= n; r++) {
        int32_t last = limit;
        for (i = 1; i <= last; i++) {
            x = Rnd(6);
            y = Rnd(6);
            s = s + (uint32_t)x + (uint32_t)y;
            w = w + (x == y);
            p = p + (uint32_t)((x + y > 7) * 2 - (x + y < 7) * 2);
        }
    }
    printf("%d\n%d\n%d\n%d\n", (int32_t)s, (int32_t)w, (int32_t)p, r);
    return 0;
}
