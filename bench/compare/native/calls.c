/* Native floor for the "calls" workload: a recursive subroutine 21 calls deep
   and a chain of small nested ones, all real calls that are never inlined.
   Usage: calls N   (prints 4450, 20 and N+1). */
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000000
static volatile int s, d;
static int i;
__attribute__((noinline)) static void sub100(void)
{
    if (d != 0) {
        d = d - 1;
        sub100();
        d = d + 1;
    }
    s = s + d;
}
__attribute__((noinline)) static void sub220(void) { s = s + 1; }
__attribute__((noinline)) static void sub210(void)
{
    s = s + i;
    sub220();
}
__attribute__((noinline)) static void sub200(void)
{
    sub210();
    sub220();
}
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    int r;
    for (r = 1; r <= n; r++) {
        s = 0;
        for (i = 1; i <= 20; i++) {
            d = 20;
            sub100();
            sub200();
        }
    }
    printf("%d\n%d\n%d\n", s, d, r);
    return 0;
}
