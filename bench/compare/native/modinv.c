/* Native floor for the "modinv" workload: inverses modulo the prime 30011 by
   raising to the power 30009 (square and multiply over its bits), 20 a pass,
   with remainders by the constant 30011 and halvings of the exponent.
   Usage: modinv N   (prints the sum of the inverses wrapped to 32 bits, N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 100
static volatile int32_t limit = 20, power = 30009;
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    uint32_t h = 0;
    int32_t r, i, b, x, e, y;
    for (r = 1; r <= n; r++) {
        int32_t last = limit;
        for (i = 1; i <= last; i++) {
            b = i * 7 + r;
            b = b - (b / 30011) * 30011;
            x = 1;
            e = power;
            do {
                if (e - (e / 2) * 2 != 0) {
                    y = x * b;
                    x = y - (y / 30011) * 30011;
                }
                y = b * b;
                b = y - (y / 30011) * 30011;
                e = e / 2;
            } while (e > 0);
            h = h + (uint32_t)x;
        }
    }
    printf("%d\n%d\n", (int32_t)h, r);
    return 0;
}
