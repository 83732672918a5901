/* Native floor for the "coins" workload: the ways to make 200 from coins of
   50, 25, 10, 5 and 2 (ones fill the rest), five nested loops whose limits
   are divisions by constants, and the ones used summed over all ways.
   Usage: coins N   (prints the ways, the ones' sum wrapped to 32 bits, N+1).
   The counters are volatile, so that the innermost loop is not summed in
   closed form; the amount is read through a volatile, as the program sets it
   on every pass. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 20
static volatile int32_t amount = 200;
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    volatile int32_t c = 0;
    volatile uint32_t k = 0;
    int32_t r, t, a, u, b, v, d, w, e, x, f;
    for (r = 1; r <= n; r++) {
        c = 0;
        t = amount;
        for (a = 0; a <= t / 50; a++) {
            u = t - a * 50;
            for (b = 0; b <= u / 25; b++) {
                v = u - b * 25;
                for (d = 0; d <= v / 10; d++) {
                    w = v - d * 10;
                    for (e = 0; e <= w / 5; e++) {
                        x = w - e * 5;
                        for (f = 0; f <= x / 2; f++) {
                            c = c + 1;
                            k = k + (uint32_t)(x - f * 2);
                        }
                    }
                }
            }
        }
    }
    printf("%d\n%d\n%d\n", c, (int32_t)k, r);
    return 0;
}
