/* Calls an export the way the host declares it and looks at what the call did to the stack. */
#ifndef RAVELKIN_TESTS_CALL_PROBE_H
#define RAVELKIN_TESTS_CALL_PROBE_H

#include <stdint.h>
#include <windows.h>

typedef struct call_probe {
  /* The stack pointer after the call minus the stack pointer before the arguments were pushed:
   * 0 when the callee removed its arguments (stdcall), -4 per argument when it left them to the
   * caller (cdecl). Always 0 where there is one calling convention only (x86-64). */
  long stack_delta;
  /* ESI, EDI and EBX, which the callee must preserve, held their values across the call. */
  int registers_kept;
  /* Whether stack_delta was measured (32-bit x86) or holds 0 by construction. */
  int measured;
} call_probe;

/* Calls `fn`, a function taking `argc` (1 to 3) pointer-sized arguments and returning a one-byte
 * Boolean, with args[0], args[1], ... as a stdcall caller does (pushed right to left, the callee
 * cleans up), and returns the Boolean. */
unsigned char call_with_probe(FARPROC fn, unsigned argc, const uintptr_t* args, call_probe* probe);

#endif
