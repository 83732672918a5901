// rimsim_checked_call(CheckedCall* call): see CheckedCall.h. The record is
// found again after the call through a thread-local slot, since nothing on
// the stack or in a register the callee had to keep can be trusted then.
// Offsets in the record: 0 Function, 4 Count, 8 Args, 20 Result,
// 24 Before (ebx esi edi ebp esp), 44 After.
#if defined(__i386__)
    .section .tbss,"awT",@nobits
    .align 4
    .type rimsim_checked_record, @object
    .size rimsim_checked_record, 4
rimsim_checked_record:
    .zero 4

    .text
    .globl rimsim_checked_call
    .hidden rimsim_checked_call
    .type rimsim_checked_call, @function
rimsim_checked_call:
    movl 4(%esp), %eax
    movl %ebx, 24(%eax)
    movl %esi, 28(%eax)
    movl %edi, 32(%eax)
    movl %ebp, 36(%eax)
    movl %esp, 40(%eax)
    call 1f
1:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
    movl rimsim_checked_record@gotntpoff(%ecx), %edx
    movl %eax, %gs:(%edx)
    movl 4(%eax), %ecx
2:  testl %ecx, %ecx
    jz 3f
    pushl 4(%eax,%ecx,4)
    decl %ecx
    jmp 2b
3:  call *(%eax)
    call 4f
4:  popl %ecx
    addl $_GLOBAL_OFFSET_TABLE_+(.-4b), %ecx
    movl rimsim_checked_record@gotntpoff(%ecx), %edx
    movl %gs:(%edx), %ecx
    movl %eax, 20(%ecx)
    movl %ebx, 44(%ecx)
    movl %esi, 48(%ecx)
    movl %edi, 52(%ecx)
    movl %ebp, 56(%ecx)
    movl %esp, 60(%ecx)
    movl 24(%ecx), %ebx
    movl 28(%ecx), %esi
    movl 32(%ecx), %edi
    movl 36(%ecx), %ebp
    movl 40(%ecx), %esp
    ret
    .size rimsim_checked_call, .-rimsim_checked_call
#endif
    .section .note.GNU-stack,"",@progbits
