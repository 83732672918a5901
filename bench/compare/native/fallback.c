/* Native floor for the "fallback" workload: random draws with the
   interpreter's generator and formula, and host operations that do nothing on
   the console (wait, sound) as calls that are never inlined.
   Usage: fallback N   (prints 100, 300, the last draw and N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000000
static uint32_t state = 1;
static volatile int sink;
static int Rnd(int bound)
{
    state = state * 214013u + 2531011u;
    return (int)((state >> 16) & 0x7FFF) / (32767 / bound) + 1;
}
__attribute__((noinline)) static void Wait(int v) { sink = v; }
__attribute__((noinline)) static void Sound(int v) { sink = v; }
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    volatile int s = 0;
    int r, i, x = 0, k = 0;
    for (r = 1; r <= n; r++) {
        s = 0;
        for (i = 1; i <= 100; i++) {
            x = Rnd(6);
            s = s + (x > 0);
            Wait(x);
            k = s + i * 2;
            Sound(k);
        }
    }
    printf("%d\n%d\n%d\n%d\n", s, k, x, r);
    return 0;
}
