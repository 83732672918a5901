/* Native floor for the "dispatch" workload: a computed goto over eight
   blocks (a switch, which the compiler makes a jump table) and a computed
   gosub through a table of functions that are never inlined.
   Usage: dispatch N   (prints 372, 1275 and N+1).  The inner limit is read
   through a volatile so that the loop is not unrolled and the jumps folded. */
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000000
static volatile int s, t;
static int i;
static volatile int limit = 100;
__attribute__((noinline)) static void sub300(void) { t = t + 1; }
__attribute__((noinline)) static void sub310(void) { t = t + i; }
__attribute__((noinline)) static void sub320(void) { t = t - 1; }
__attribute__((noinline)) static void sub330(void) { t = t + 2; }
static void (*const subs[4])(void) = {sub300, sub310, sub320, sub330};
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    int r, k;
    for (r = 1; r <= n; r++) {
        int last = limit;
        s = 0;
        t = 0;
        for (i = 1; i <= last; i++) {
            k = i - (i / 8) * 8;
            switch (100 + k * 10) {
            case 100: s = s + 1; break;
            case 110: s = s + i; break;
            case 120: s = s - k; break;
            case 130: s = s + k * k; break;
            case 140: s = s + 2; break;
            case 150: s = s - 1; break;
            case 160: s = s + i / 2; break;
            case 170:
                if (s > 200) {
                    switch (180 + (i > 50) * 10) {
                    case 180: s = s - 200; break;
                    case 190: s = s - 100; break;
                    }
                } else
                    s = s + 3;
                break;
            }
            subs[i - (i / 4) * 4]();
        }
    }
    printf("%d\n%d\n%d\n", s, t, r);
    return 0;
}
