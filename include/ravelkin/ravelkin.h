/*
 * Ravelkin: rewrites text files of undeclared encoding as UTF-8, and merges and cleans A2L files.
 *
 * This is the library's one public header. It compiles as C (C99 and later) and as C++.
 *
 * Two groups of functions:
 *   - The three product exports, under their exact, undecorated names: ConvertToUtf8,
 *     ConvertToUtf8_A2L and PreProcessA2LStr. Their behaviour is fixed; they return a one-byte
 *     Boolean (1 success, 0 failure) and report problems only as diagnostic lines on the
 *     debugger-output channel, which on POSIX systems is standard error.
 *   - A small extension API, every name prefixed with `ravelkin_`: version queries, a string-list
 *     handle for PreProcessA2LStr, and conversion variants that take options and fill a report.
 *
 * Paths are NUL-terminated 8-bit strings. On POSIX they reach the file system byte for byte; a
 * null pointer reads as the empty path. Inputs (paths and file contents) may be untrusted: no
 * content of a file can make the library touch any path other than the ones it is asked to read
 * and write, the include files an A2L file names, and its own temporary files.
 *
 * The library keeps no state between calls, starts no threads and takes no locks: any thread may
 * call any function at any time. Two calls that write the same target at once are not coordinated.
 */
#ifndef RAVELKIN_RAVELKIN_H
#define RAVELKIN_RAVELKIN_H

#include <stddef.h>
#include <stdint.h>

#define RAVELKIN_VERSION_MAJOR 0
#define RAVELKIN_VERSION_MINOR 1
#define RAVELKIN_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH */
#define RAVELKIN_VERSION_NUMBER \
  (RAVELKIN_VERSION_MAJOR * 10000 + RAVELKIN_VERSION_MINOR * 100 + RAVELKIN_VERSION_PATCH)
#define RAVELKIN_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#  if defined(RAVELKIN_BUILDING_LIBRARY)
#    define RAVELKIN_API __declspec(dllexport)
#  elif defined(RAVELKIN_STATIC)
#    define RAVELKIN_API
#  else
#    define RAVELKIN_API __declspec(dllimport)
#  endif
/* The exports use the stdcall convention on 32-bit Windows, as Windows DLL hosts expect. */
#  define RAVELKIN_CALL __stdcall
#else
#  if defined(RAVELKIN_BUILDING_LIBRARY) && defined(__GNUC__)
#    define RAVELKIN_API __attribute__((visibility("default")))
#  else
#    define RAVELKIN_API
#  endif
#  define RAVELKIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A one-byte Boolean: 1 means success, 0 failure. No other values are returned. */
typedef unsigned char ravelkin_bool;

/* ------------------------------------------------------------------------------------------------
 * The product exports
 * --------------------------------------------------------------------------------------------- */

/*
 * Rewrites SourceFile as UTF-8 into TargetFile. The code pages of a fixed table are tried in
 * order (strict UTF-8 first, then GB18030, ISO-8859-1, ...); the first that reads the whole file
 * wins. The target gets the bytes EF BB BF, then every line followed by CR LF.
 *
 * Returns 1 if some code page converted the file, 0 if none did. Every failed attempt writes one
 * diagnostic line. The target is replaced atomically: on failure an existing target is left as it
 * was. SourceFile may equal TargetFile (the file is converted in place).
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ConvertToUtf8(const char* SourceFile,
                                                       const char* TargetFile);

/* ------------------------------------------------------------------------------------------------
 * Extension API
 * --------------------------------------------------------------------------------------------- */

/* Returns RAVELKIN_VERSION_NUMBER of the library actually loaded. */
RAVELKIN_API unsigned RAVELKIN_CALL ravelkin_version_number(void);

/* Returns RAVELKIN_VERSION_STRING of the library actually loaded, a static NUL-terminated string. */
RAVELKIN_API const char* RAVELKIN_CALL ravelkin_version_string(void);

/* Called once per diagnostic line, with the line as a NUL-terminated UTF-8 string of the form
 * "Kind: message" (no line terminator). The string is valid only during the call. */
typedef void (*ravelkin_diagnostic_fn)(void* user, const char* line);

/*
 * Options of one extended call. Zero-initialise, then set struct_size to sizeof(ravelkin_options).
 * A null options pointer means all defaults.
 */
typedef struct ravelkin_options {
  uint32_t struct_size;
  /* Receives the diagnostic lines instead of the debugger-output channel; NULL keeps the channel. */
  ravelkin_diagnostic_fn on_diagnostic;
  void* user;
} ravelkin_options;

/* Written to report.code_page when no code page converted the file. */
#define RAVELKIN_NO_CODE_PAGE (-1)

/*
 * What one extended call did. Set struct_size to sizeof(ravelkin_report) before the call; the
 * library fills the fields that fit in struct_size. A null report pointer is allowed.
 */
typedef struct ravelkin_report {
  uint32_t struct_size;
  /* The code page (Windows numbering, 65001 = UTF-8, 0 = byte-order-mark detection) that
   * converted the file, or RAVELKIN_NO_CODE_PAGE. */
  int32_t code_page;
  /* Number of code pages tried, the winning one included. */
  uint32_t attempts;
} ravelkin_report;

/*
 * ConvertToUtf8 with options and a report. Same conversion, same result; the report says which
 * code page won. Returns 1 on success, 0 if no code page converted the file or if options or
 * report carry a struct_size the library does not know (too small).
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert(const char* source_file,
                                                          const char* target_file,
                                                          const ravelkin_options* options,
                                                          ravelkin_report* report);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RAVELKIN_RAVELKIN_H */
