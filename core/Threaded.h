// Threaded dispatch for the interpreter's inner loops.
//
// With GCC and clang a loop may end each handler in its own jump through a
// table of label addresses (a GNU extension), which the processor predicts
// far better than the one shared jump of a switch. Other compilers get the
// switch; defining MARIGOLD_SWITCH_DISPATCH selects it with GCC and clang
// too, so that both forms can be built and tested.
//
// A loop is written once for both: its handlers are opened and closed by
// macros (a label and a jump to the next handler's label, or a case and the
// way back to the switch), and only those macros differ between the two.
#pragma once

#if defined(__GNUC__) && !defined(MARIGOLD_SWITCH_DISPATCH)
#define MARIGOLD_THREADED_DISPATCH 1
// Between these two, label addresses and computed jumps raise no pedantic warnings.
#if defined(__clang__)
#define MARIGOLD_LABEL_ADDRESSES_BEGIN                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpedantic\"") \
        _Pragma("GCC diagnostic ignored \"-Wgnu-label-as-value\"")
#else
#define MARIGOLD_LABEL_ADDRESSES_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpedantic\"")
#endif
#define MARIGOLD_LABEL_ADDRESSES_END _Pragma("GCC diagnostic pop")
#else
#define MARIGOLD_THREADED_DISPATCH 0
#define MARIGOLD_LABEL_ADDRESSES_BEGIN
#define MARIGOLD_LABEL_ADDRESSES_END
#endif
