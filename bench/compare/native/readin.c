/* Native floor for the "readin" workload: 100 numbers a pass read from
   standard input, one a line, a weighted sum and the largest.
   Usage: readin N < data   (prints the sum wrapped to 32 bits, the largest
   (0 at least) and N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 100
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    uint32_t s = 0;
    int32_t r, i, x, m = 0;
    char line[80];
    for (r = 1; r <= n; r++) {
        for (i = 1; i <= 100; i++) {
            x = fgets(line, sizeof line, stdin) ? atoi(line) : 0;
            s = s + (uint32_t)x * (uint32_t)i;
            m = m + (x > m) * (x - m);
        }
    }
    printf("%d\n%d\n%d\n", (int32_t)s, m, r);
    return 0;
}
