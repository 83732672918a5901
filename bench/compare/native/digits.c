/* Native floor for the "digits" workload: the digit sums of 1000 six-digit
   numbers a pass, by repeated division by 10 and the remainder, weighted and
   summed in 32-bit wrapping arithmetic.
   Usage: digits N   (prints the weighted sum and N+1).  The inner limit is
   read through a volatile so that the loop is not unrolled. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 100
static volatile int32_t limit = 1000;
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    uint32_t s = 0;
    int32_t r, i, m, d;
    for (r = 1; r <= n; r++) {
        int32_t last = limit;
        for (i = 1; i <= last; i++) {
            m = i * 37 + 100000 + r - (r / 1000) * 1000;
            d = 0;
            do {
                d = d + m - (m / 10) * 10;
                m = m / 10;
            } while (m > 0);
            s = s + (uint32_t)d * (uint32_t)i;
        }
    }
    printf("%d\n%d\n", (int32_t)s, r);
    return 0;
}
