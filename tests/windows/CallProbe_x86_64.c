/* 64-bit Windows has a single calling convention: the call is an ordinary one. */
#include "CallProbe.h"

typedef unsigned char(WINAPI* fn1)(uintptr_t);
typedef unsigned char(WINAPI* fn2)(uintptr_t, uintptr_t);
typedef unsigned char(WINAPI* fn3)(uintptr_t, uintptr_t, uintptr_t);

unsigned char call_with_probe(FARPROC fn, unsigned argc, const uintptr_t* args, call_probe* probe) {
  probe->stack_delta = 0;
  probe->registers_kept = 1;
  probe->measured = 0;
  switch (argc) {
    case 1: return ((fn1)(void (*)(void))fn)(args[0]);
    case 2: return ((fn2)(void (*)(void))fn)(args[0], args[1]);
    default: return ((fn3)(void (*)(void))fn)(args[0], args[1], args[2]);
  }
}
