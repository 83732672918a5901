/* Native floor for the "report" workload: a title line, then 40 products and
   their remainders by 7 with a rule line after every tenth, a pass, written
   with stdio, buffered as the interpreter's output is.
   Usage: report N   (prints 81 numbers and 5 text lines a pass, then N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    int32_t r, i, q;
    for (r = 1; r <= n; r++) {
        fputs("report\n", stdout);
        for (i = 1; i <= 40; i++) {
            q = (int32_t)((uint32_t)i * (uint32_t)r);
            printf("%d\n", q);
            printf("%d\n", q - (q / 7) * 7);
            if (i - (i / 10) * 10 <= 0) fputs("--------\n", stdout);
        }
    }
    printf("%d\n", r);
    return 0;
}
