/* Native floor for the "printing" workload: the same lines written with
   stdio, buffered as the interpreter's output is.
   Usage: printing N   (prints "pass" and 200 numbers per pass, then N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 50000
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    int r, i;
    for (r = 1; r <= n; r++) {
        fputs("pass\n", stdout);
        for (i = 1; i <= 100; i++) {
            printf("%d\n", (int32_t)((uint32_t)i * (uint32_t)r));
            printf("%d\n", i - r);
        }
    }
    printf("%d\n", r);
    return 0;
}
