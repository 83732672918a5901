/* Native floor for the "vm" workload: a small bytecode machine.  The fetch is
   the program's computed gosub into its table of instructions, here a
   function that is never inlined with a switch on the instruction counter;
   the dispatch is the computed goto, a switch on the operation.
   Usage: vm N   (prints the running checksum, the sum register, N+1). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define DEFAULT_N 1000
static int32_t o, v;
__attribute__((noinline)) static void Fetch(int32_t p)
{
    switch (p) {
    case 0: o = 8; v = 40; break;
    case 1: o = 5; v = 31; break;
    case 2: o = 2; v = 7; break;
    case 3: o = 6; v = 10007; break;
    case 4: o = 4; break;
    case 5: o = 3; break;
    case 6: o = 6; v = 10007; break;
    case 7: o = 9; break;
    case 8: o = 7; v = 1; break;
    case 9: o = 0; break;
    }
}
int main(int argc, char **argv)
{
    int32_t n = argc > 1 ? atoi(argv[1]) : DEFAULT_N;
    uint32_t h = 0, s = 0;
    int32_t r, p, a, b = 0, c = 0;
    for (r = 1; r <= n; r++) {
        p = 0;
        a = r;
        for (;;) {
            Fetch(p);
            p = p + 1;
            switch (o) {
            case 0: goto halt;
            case 1: a = v; break;
            case 2: a = (int32_t)((uint32_t)a + (uint32_t)v); break;
            case 3: a = (int32_t)((uint32_t)a + (uint32_t)b); break;
            case 4: b = a; break;
            case 5: a = (int32_t)((uint32_t)a * (uint32_t)v); break;
            case 6: a = a - (a / v) * v; break;
            case 7: c = c - 1; if (c >= 1) p = v; break;
            case 8: c = v; break;
            case 9: s = s + (uint32_t)a; break;
            }
        }
    halt:
        h = h + (uint32_t)a + s;
    }
    printf("%d\n%d\n%d\n", (int32_t)h, (int32_t)s, r);
    return 0;
}
