/* Native floor for the "express" workload: three long expressions per pass
   and a hash of their values.  Usage: express N   (prints -259446690 and N+1).
   Every operation has the interpreter's meaning: 32-bit wrap-around, division
   truncating toward zero with x/0 = 0, and every chain of operators grouped
   from the right as the program text groups it.  The hash is volatile and the
   inner limit is read through a volatile, so nothing is folded. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000000
typedef int32_t V;
static inline V add(V a, V b) { return (V)((uint32_t)a + (uint32_t)b); }
static inline V sub(V a, V b) { return (V)((uint32_t)a - (uint32_t)b); }
static inline V mul(V a, V b) { return (V)((uint32_t)a * (uint32_t)b); }
static inline V neg(V a) { return (V)(0u - (uint32_t)a); }
static inline V dv(V a, V b)
{
    if (b == 0) return 0;
    if (a == INT32_MIN && b == -1) return a;
    return a / b;
}
static volatile int limit = 100;
int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    volatile V h = 0;
    V r, i, k, x, y, z;
    for (r = 1; r <= n; r++) {
        V last = limit;
        h = 0;
        for (i = 1; i <= last; i++) {
            k = sub(i, mul(dv(i, 5), 5));
            /* x=((i*7+3)*(i+11)-(i/3)*(k+1))/(1+(i-(i/4)*4))+(i*i-(i/9)*(i+2))*((k>2)+(k<>4)*2) */
            x = add(dv(sub(mul(add(mul(i, 7), 3), add(i, 11)), mul(dv(i, 3), add(k, 1))),
                       add(1, sub(i, mul(dv(i, 4), 4)))),
                    mul(sub(mul(i, i), mul(dv(i, 9), add(i, 2))), add(k > 2, mul(k != 4, 2))));
            /* y=(x*3-(i*(k-2)))/(k-2)+((x/7)*(x-(x/13)*13)-(i+k)*(i-k)) */
            y = add(dv(sub(mul(x, 3), mul(i, sub(k, 2))), sub(k, 2)),
                    sub(mul(dv(x, 7), sub(x, mul(dv(x, 13), 13))), mul(add(i, k), sub(i, k))));
            /* z=-(x/3)+-y*2-(x>y)*(x<=y+5)+(x>=i*50)*-(y<i): from the right,
               -(x/3) + ((-y)*2 - ((x>y)*(x<=y+5) + (x>=i*50)*(-(y<i)))) */
            z = add(neg(dv(x, 3)),
                    sub(mul(neg(y), 2), add(mul(x > y, x <= add(y, 5)), mul(x >= mul(i, 50), neg(y < i)))));
            /* h=h*31+(x-y)+z */
            h = add(mul(h, 31), add(sub(x, y), z));
        }
    }
    printf("%d\n%d\n", (int)h, (int)r);
    return 0;
}
