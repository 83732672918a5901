/* Native floor for the "nested" workload: a decision tree of if statements
   over two remainders, its leaves counting into four variables.
   Usage: nested N   (prints 102, 78, 39, 366 and N+1).
   The counters are volatile so that every leaf really runs, and the inner
   limit is read through a volatile so that the loop is not unrolled and its
   branches folded. */
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 2000000
static volatile int limit = 100;
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    volatile int a = 0, b = 0, c = 0, d = 0;
    int r, i, k, m;
    for (r = 1; r <= n; r++) {
        int last = limit;
        a = 0;
        b = 0;
        c = 0;
        d = 0;
        for (i = 1; i <= last; i++) {
            k = i - (i / 16) * 16;
            m = i - (i / 7) * 7;
            if (k >= 8) goto l25;
            if (m >= 3) goto l17;
            if (k != 5) { b = b + k; continue; }
            a = a + 1;
            continue;
        l17:
            if (m > 5) goto l22;
            if (k <= 2) goto l21;
            c = c + m;
            continue;
        l21:
            c = c - 1;
        l22:
            d = d + 1;
            continue;
        l25:
            if (m == 0) goto l35;
            if (k < 12) goto l31;
            if (m < 4) goto l30;
            b = b + 1;
            continue;
        l30:
            a = a + m;
        l31:
            if (k > m) goto l34;
            c = c + 2;
            continue;
        l34:
            d = d + k;
        l35:
            a = a + 2;
        }
    }
    printf("%d\n%d\n%d\n%d\n%d\n", a, b, c, d, r);
    return 0;
}
