/* unsigned char call_with_probe(FARPROC fn, unsigned argc, const uintptr_t* args,
 *                               call_probe* probe)     -- cdecl, 32-bit x86
 *
 * Pushes args[argc-1] ... args[0], calls fn and compares the stack pointer after the call with
 * the one before the first push: a stdcall callee has removed its arguments, a cdecl callee has
 * not. ESI, EDI and EBX get marker values before the call and are checked after it. The stack
 * pointer is put back from EBP, whatever the callee did to it. */
    .text
    .globl _call_with_probe
    .def _call_with_probe; .scl 2; .type 32; .endef
_call_with_probe:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl  $4, %esp              /* -16(%ebp): the stack pointer before the arguments */
    movl  %esp, -16(%ebp)

    movl  12(%ebp), %ecx        /* argc */
    movl  16(%ebp), %edx        /* args */
1:  testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%edx,%ecx,4)
    jmp   1b
2:  movl  $0x51515151, %esi
    movl  $0xD1D1D1D1, %edi
    movl  $0xB1B1B1B1, %ebx
    call  *8(%ebp)

    movl  %esp, %ecx
    subl  -16(%ebp), %ecx       /* stack_delta */
    movl  20(%ebp), %edx        /* probe */
    movl  %ecx, 0(%edx)
    xorl  %ecx, %ecx
    cmpl  $0x51515151, %esi
    jne   3f
    cmpl  $0xD1D1D1D1, %edi
    jne   3f
    cmpl  $0xB1B1B1B1, %ebx
    jne   3f
    movl  $1, %ecx
3:  movl  %ecx, 4(%edx)         /* registers_kept */
    movl  $1, 8(%edx)           /* measured */
    movzbl %al, %eax            /* only AL carries the one-byte result */

    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
