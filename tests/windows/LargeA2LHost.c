/* A 32-bit host converts an A2L file larger than a gigabyte with ConvertToUtf8_A2L, loading the
 * DLL as a host does (LoadLibrary, GetProcAddress). The file repeats one block; the expected
 * target is the cleaned block repeated (the same bytes tests/BoundedMemoryTest.cpp expects of the
 * Linux build), compared by a hash computed while the target is read. Prints the process's peak
 * working set for the benchmark.
 *
 * Usage: ravelkin_large_a2l_host PATH\TO\ravelkin.dll [MEGABYTES] */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <psapi.h>

typedef unsigned char(__stdcall* ConvertToUtf8_A2L_t)(const char*, const char*, const char*);

static const char kInclude[] = "/begin UNIT u \"\" DERIVED\r\n/end UNIT\r\n";
static const char kHead[] =
    "ASAP2_VERSION 1 71\r\n/include \"inc.a2l\"\r\n"
    "/begin A2ML\r\n  struct Protocol { uint; };\r\n/end A2ML\r\n/begin PROJECT p \"\"\r\n";
static const char kBody[] =
    "/begin MEASUREMENT m \"a /* measured */ value\" UBYTE NO 0 0 0 255\r\n"
    "  ECU_ADDRESS 0x\r\n"
    "  /begin IF_DATA XCP\r\n    LINK_MAP 0x1 0x\r\n  /end IF_DATA\r\n"
    "/end MEASUREMENT\r\n";
static const char kCleanHead[] =
    "\xEF\xBB\xBF"
    "ASAP2_VERSION 1 71\r\n/begin UNIT u \"\" DERIVED\r\n/end UNIT\r\n\r\n"
    "/begin PROJECT p \"\"\r\n";
static const char kCleanBody[] =
    "/begin MEASUREMENT m \"a  value\" UBYTE NO 0 0 0 255\r\n  ECU_ADDRESS 0 \r\n  \r\n"
    "/end MEASUREMENT\r\n";

/* FNV-1a, 64 bits. */
static uint64_t hash_add(uint64_t h, const char* bytes, size_t size) {
  size_t i;
  for (i = 0; i < size; ++i) {
    h ^= (unsigned char)bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}
#define HASH_START 14695981039346656037ull

static int write_all(FILE* f, const char* bytes, size_t size) {
  return fwrite(bytes, 1, size, f) == size;
}

int main(int argc, char** argv) {
  char temp[MAX_PATH], dir[MAX_PATH], source[MAX_PATH], target[MAX_PATH], include[MAX_PATH];
  const size_t bodySize = sizeof kBody - 1;
  const unsigned long megabytes = argc > 2 ? strtoul(argv[2], NULL, 10) : 1100;
  const uint64_t count = ((uint64_t)megabytes << 20) / bodySize + 1;
  const size_t perBlock = (4u << 20) / bodySize;
  uint64_t done, expected = HASH_START, got = HASH_START;
  char* block;
  FILE* f;
  HMODULE dll;
  ConvertToUtf8_A2L_t convert;
  unsigned char result;
  PROCESS_MEMORY_COUNTERS memory;
  int ok = 1;
  size_t i, n;

  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH\\TO\\ravelkin.dll [MEGABYTES]\n", argv[0]);
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  convert = (ConvertToUtf8_A2L_t)(void (*)(void))GetProcAddress(dll, "ConvertToUtf8_A2L");
  if (convert == NULL) return 1;

  if (GetTempPathA(MAX_PATH, temp) == 0) return 1;
  snprintf(dir, sizeof dir, "%sravelkin-large-%lu", temp, GetCurrentProcessId());
  if (!CreateDirectoryA(dir, NULL)) return 1;
  snprintf(source, sizeof source, "%s\\big.a2l", dir);
  snprintf(target, sizeof target, "%s\\out.a2l", dir);
  snprintf(include, sizeof include, "%s\\inc.a2l", dir);

  f = fopen(include, "wb");
  ok = f != NULL && write_all(f, kInclude, sizeof kInclude - 1);
  if (f != NULL) fclose(f);
  block = (char*)malloc(perBlock * bodySize);
  if (block == NULL) return 1;
  for (i = 0; i < perBlock; ++i) memcpy(block + i * bodySize, kBody, bodySize);
  f = fopen(source, "wb");
  ok = ok && f != NULL && write_all(f, kHead, sizeof kHead - 1);
  for (done = 0; ok && done < count; done += perBlock) {
    const uint64_t left = count - done;
    n = (size_t)(left < perBlock ? left : perBlock);
    ok = write_all(f, block, n * bodySize);
  }
  if (f != NULL && fclose(f) != 0) ok = 0;
  if (!ok) {
    fprintf(stderr, "cannot write the source file\n");
    return 1;
  }

  result = convert(source, source, target);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    printf("peak working set: %lu MB\n", (unsigned long)(memory.PeakWorkingSetSize >> 20));
  if (result != 1) {
    fprintf(stderr, "ConvertToUtf8_A2L returned %u\n", result);
    ok = 0;
  }

  expected = hash_add(expected, kCleanHead, sizeof kCleanHead - 1);
  for (done = 0; done < count; ++done)
    expected = hash_add(expected, kCleanBody, sizeof kCleanBody - 1);
  f = fopen(target, "rb");
  if (f == NULL) {
    ok = 0;
  } else {
    while ((n = fread(block, 1, perBlock * bodySize, f)) > 0) got = hash_add(got, block, n);
    fclose(f);
  }
  if (got != expected) {
    fprintf(stderr, "the target differs from the expected text\n");
    ok = 0;
  }
  free(block);
  DeleteFileA(source);
  DeleteFileA(target);
  DeleteFileA(include);
  RemoveDirectoryA(dir);
  FreeLibrary(dll);
  if (ok) printf("large A2L host test: %lu MB converted\n", megabytes);
  return ok ? 0 : 1;
}
