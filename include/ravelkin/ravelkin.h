/*
 * Ravelkin: rewrites text files of undeclared encoding as UTF-8, and merges and cleans A2L files.
 *
 * This is the library's one public header. It compiles as C (C99 and later) and as C++.
 *
 * Two groups of functions:
 *   - The three exports, under their exact, undecorated names: ConvertToUtf8,
 *     ConvertToUtf8_A2L and PreProcessA2LStr. Their behaviour is fixed; they return a one-byte
 *     Boolean (1 success, 0 failure) and report problems only as diagnostic lines on the
 *     debugger-output channel: OutputDebugStringW on Windows, standard error on POSIX systems.
 *   - A small extension API, every name prefixed with `ravelkin_`: version queries, a string-list
 *     handle for PreProcessA2LStr, conversion variants that take options and fill a report, and
 *     conversions of a buffer in memory whose output goes to a callback.
 *
 * Paths are NUL-terminated 8-bit strings. On POSIX they reach the file system byte for byte; on
 * Windows they are in the ANSI code page and reach the wide file functions as UTF-16. A null
 * pointer reads as the empty path. Inputs (paths and file contents) may be untrusted: no
 * content of a file can make the library touch any path other than the ones it is asked to read
 * and write, the include files an A2L file names, and its own temporary files.
 *
 * The library keeps no state between calls, starts no threads (unless an extended call asks for
 * helper threads, see ravelkin_options) and takes no locks of its own: any thread may call any
 * function at any time. Two calls that replace the same target at once each leave it whole (the
 * last rename wins); a target that is written in place (one the caller may write but not replace,
 * a device) is locked for the write on POSIX systems (an advisory lock on the file), so that a
 * second writer waits and then writes its whole content over the first one's.
 *
 * Every target is made durable before the call returns, unless the caller's options say
 * otherwise (ravelkin_options.no_sync): the new content is flushed to disk before it takes the
 * target's name, and the directory after, so that a power loss after the call leaves the new
 * content, and one during it the old content or the new, never an empty or partial file.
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
/* The exports use the stdcall convention on 32-bit Windows, as Windows DLL hosts expect, under
 * their plain names (no "@n" decoration); 64-bit Windows has one convention only. */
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
 * The three exports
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

/*
 * Converts the A2L file SourceFile into TargetFile as ConvertToUtf8 does, then, in the target:
 * puts the converted lines of every file named on an include line (a line with "/include", in any
 * letter case, followed by a name in double quotes) in place of that line, each included file
 * decoded by its own code-page trial; removes A2ML blocks, block comments and IF_DATA blocks; turns
 * a bare "0x" at the end of a line into 0; and writes the target again. Include names are resolved
 * against the directory of BaseFile (not of SourceFile); a bare or empty BaseFile resolves them
 * from the root. Inclusion is one level deep. An include that cannot be read is dropped, after one
 * diagnostic line per code page tried; one whose name is longer than any path can be (4096 bytes
 * on POSIX, 32767 UTF-16 units on Windows) is dropped after one line, which shows the name's first
 * 64 bytes and its length.
 *
 * Returns 1 if SourceFile was converted (whatever happened to the includes and the clean-up), 0 if
 * no code page could convert it; then no include is read. An error after the first conversion
 * costs one diagnostic line and leaves the target as the first conversion wrote it.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ConvertToUtf8_A2L(const char* BaseFile,
                                                           const char* SourceFile,
                                                           const char* TargetFile);

/* ------------------------------------------------------------------------------------------------
 * Extension API
 * --------------------------------------------------------------------------------------------- */

/* Returns RAVELKIN_VERSION_NUMBER of the library actually loaded. */
RAVELKIN_API unsigned RAVELKIN_CALL ravelkin_version_number(void);

/* Returns RAVELKIN_VERSION_STRING of the library actually loaded, a static NUL-terminated
 * string. */
RAVELKIN_API const char* RAVELKIN_CALL ravelkin_version_string(void);

/* Called once per diagnostic line, with the line as a NUL-terminated UTF-8 string of the form
 * "Kind: message" (no line terminator). The string is valid only during the call. Of a call whose
 * main file converted, the first report.attempts - 1 lines are the main file's failed attempts,
 * one each; the lines after them are about its includes (see on_include) and the second stage. */
typedef void (*ravelkin_diagnostic_fn)(void* user, const char* line);

/* Called once per warning, with a NUL-terminated UTF-8 message that names the file, line and
 * column ("FILE:LINE:COLUMN: ..."). Valid only during the call. The warnings: a doubtful decode
 * (a GB18030 reading whose content looks like another code page), and, for an A2L conversion,
 * an include line the merge reads otherwise than it may look: "/include" without a name in double
 * quotes after it (the line is kept as text, not merged), and an include line whose "/include"
 * stands in a comment (after "//" on the line, or inside a block comment: it is merged all the
 * same). Of those include lines only the first 100 are sent; report.warnings counts all. */
typedef void (*ravelkin_warning_fn)(void* user, const char* message);

/* What became of one include line of an A2L conversion's main file (see ravelkin_options.
 * on_include). Every pointer is valid only during the call. */
typedef struct ravelkin_include_info {
  /* sizeof(ravelkin_include_info) as the library knows it; later fields may follow. */
  uint32_t struct_size;
  /* Non-zero: converted and put in place of its include line. */
  ravelkin_bool merged;
  /* Non-zero: left out for want of room rather than of a file (no temporary file, spill file or
   * memory could hold its text). */
  ravelkin_bool lost;
  /* The code page that read it (Windows numbering), or RAVELKIN_NO_CODE_PAGE. */
  int32_t code_page;
  /* Code pages tried for it, the winning one included. */
  uint32_t attempts;
  /* The code page whose byte-order mark was skipped at its start (as report.byte_order_mark). */
  int32_t byte_order_mark;
  /* U+FFFD characters in its text (as report.replacement_characters). */
  uint64_t replacement_characters;
  /* The path its name resolved to, as NUL-terminated UTF-8 (for a name no file can have, its
   * first 64 bytes and "..."). */
  const char* path;
  /* The diagnostic lines its conversion gave, in order ("Kind: message"; its failed attempts,
   * for one dropped all of them), at most the first 64; they also went to on_diagnostic. */
  const char* const* lines;
  size_t line_count;
  /* What its content chose, as the report's detected_* fields tell it for the main file. */
  int32_t detected_code_page;
  int32_t detected_runner_up;
  double detected_confidence;
  const char* detected_language;
  int32_t detected_mixed_with;
} ravelkin_include_info;

/* Called for every include line of an A2L conversion's main file, in order, once the call has
 * converted that file; never for a call whose main file no code page converted. */
typedef void (*ravelkin_include_fn)(void* user, const ravelkin_include_info* include);

/* Called now and then while a file is read: `done` bytes of `total` (0 if the size is unknown)
 * of the file at `path`. */
typedef void (*ravelkin_progress_fn)(void* user, const char* path, uint64_t done, uint64_t total);

/*
 * Options of one extended call. Zero-initialise, then set struct_size to sizeof(ravelkin_options).
 * A null options pointer means all defaults; so does a zero or null field.
 */
typedef struct ravelkin_options {
  uint32_t struct_size;
  /* Receives the diagnostic lines instead of the debugger-output channel; NULL keeps the
   * channel. */
  ravelkin_diagnostic_fn on_diagnostic;
  /* Passed to every callback. */
  void* user;
  /* Receives warnings about doubtful decodes (a GB18030 reading whose content looks like another
   * code page); NULL: they are only counted in the report. */
  ravelkin_warning_fn on_warning;
  /* Receives progress; NULL: none. */
  ravelkin_progress_fn on_progress;
  /* The code pages to try, in order, instead of the built-in table (for this call only, the main
   * file and every include alike). Code pages in the Windows numbering; 0 is byte-order-mark
   * detection, 1252 is Windows-1252, 1200/1201 UTF-16LE/BE. NULL or a count of 0: the built-in
   * table. A code page the platform cannot provide fails its attempt as usual.
   * RAVELKIN_AUTO_CODE_PAGE anywhere in the list stands for the code page the file's content
   * chooses (see below); the entries before it are tried as usual. */
  const int32_t* code_pages;
  size_t code_page_count;
  /* Non-zero: the report's json field gets the whole report as a JSON document. */
  ravelkin_bool want_json;
  /* ravelkin_convert_a2l: the file that TargetFile stands in for, when the call writes to a
   * scratch file instead (a dry run that compares the result with that file). An include line
   * that names this file reads what the first stage wrote to TargetFile, exactly as it would
   * read that file if the call wrote there. NULL: TargetFile is the target itself. A path
   * argument like the others. Callers built before this field was added pass a struct_size that
   * ends before it, and are served as before. */
  const char* target_alias;
  /* Non-zero: past a file's first 16 MB, the call may read it a piece ahead and write the
   * target a buffer behind on helper threads of its own, so that reading and writing overlap
   * the work (a large file converts markedly faster). The threads are started and ended within
   * the call; where none can be started, the call goes on without. Zero (and callers built
   * before this field was added): the call starts no thread. */
  ravelkin_bool helper_threads;
  /* Non-zero, with code_pages: an attempt with a UTF-16 or UTF-32 entry of the list (1200, 1201,
   * 12000, 12001) skips a byte-order mark of exactly that encoding (FF FE, FE FF, FF FE 00 00,
   * 00 00 FE FF) at the start of each file it reads, the main file and every include alike; a
   * file that is only that mark reads as empty. Zero (and callers built before this field was
   * added), or the built-in table: such a mark is read as a character, U+FEFF, and kept in the
   * text. */
  ravelkin_bool skip_own_mark;
  /* Non-zero: the target is not flushed to disk (no fsync or FlushFileBuffers of the new file
   * before it takes the target's name, none of its directory after). Faster for bulk work, as
   * the call does not wait for the disk, but a power loss or system crash within the next
   * seconds may leave the target with its old content, empty or missing. Zero (and callers built
   * before this field was added): the target is made durable, as the product exports always do. */
  ravelkin_bool no_sync;
  /* ravelkin_convert_a2l, non-zero: all or nothing. The target is replaced only when both stages
   * succeed. When the second stage fails (an include's converted text cannot be read back, the
   * merged and cleaned text cannot be held or written: a full disk, a quota, a read-only mount),
   * the target is left as it was instead of being written with the first stage's text, no later
   * code page is tried, the call returns 0, and the report carries the error (its
   * second_stage_error, and its code_page the code page that read the main file). Zero (and
   * callers built before this field was added): the second stage's error costs one diagnostic
   * line, the target holds the first stage's text and the call returns 1, as ConvertToUtf8_A2L
   * does. */
  ravelkin_bool all_or_nothing;
  /* Non-zero: the target's lines end with LF alone instead of CR LF. Zero (and callers built
   * before this field was added): CR LF, the UTF-8 file form. Files the call makes for itself
   * (an include's converted text) keep the file form; only the target takes this. */
  ravelkin_bool lf_line_ends;
  /* Non-zero: the target does not start with the byte-order mark EF BB BF. Zero (and callers
   * built before this field was added): it does. */
  ravelkin_bool no_byte_order_mark;
  /* ravelkin_convert_a2l: receives what became of each include line; NULL: none. Callers built
   * before this field was added get none. */
  ravelkin_include_fn on_include;
} ravelkin_options;

/* Written to report.code_page when no code page converted the file. */
#define RAVELKIN_NO_CODE_PAGE (-1)

/* An entry of options.code_pages (named "auto" by ravelkin_code_page_from_name): the code page
 * chosen from the file's content. At this entry the file is read once more, in bounded memory
 * whatever its size, and: a byte-order mark decides; UTF-16 and UTF-32 without a mark are found
 * from where their zero bytes fall; a file that is all well-formed UTF-8 (plain ASCII included)
 * is UTF-8; otherwise every code page of ravelkin_code_page_at but the Unicode ones, US-ASCII and
 * ISO-2022-CN reads a sample of the file's non-ASCII text, each reading is scored under language
 * models of the code page's script, and the best reading is tried (an attempt like any other;
 * report.code_page names the code page, never this value). An A2L conversion's main file and
 * each include are detected on their own. The report's detected_* fields tell the choice; a
 * choice of low confidence (detected_confidence below 0.9), and a file that reads as two
 * encodings, earn a warning naming both code pages. */
#define RAVELKIN_AUTO_CODE_PAGE (-2)

/*
 * What one extended call did. Zero-initialise, set struct_size to sizeof(ravelkin_report) before
 * the call; the library fills the fields. A null report pointer is allowed. If json or
 * second_stage_error is set after the call, release the report with ravelkin_report_release.
 */
typedef struct ravelkin_report {
  uint32_t struct_size;
  /* The code page (Windows numbering, 65001 = UTF-8, 0 = byte-order-mark detection) that
   * converted the main file, or RAVELKIN_NO_CODE_PAGE. */
  int32_t code_page;
  /* Number of code pages tried for the main file, the winning one included. */
  uint32_t attempts;
  /* A2L conversions only: include lines whose file was merged, and those dropped because no code
   * page could read the file they name (or no file can have that name). */
  uint32_t includes_merged;
  uint32_t includes_dropped;
  /* Warnings about doubtful decodes, main file and includes. */
  uint32_t warnings;
  /* Line ends found in the main file as decoded: CR LF pairs, lone LFs, lone CRs. */
  uint64_t crlf_line_ends;
  uint64_t lf_line_ends;
  uint64_t cr_line_ends;
  /* Clean-up (A2L conversions and ravelkin_clean_file): A2ML blocks, block comments and IF_DATA
   * blocks removed, and bare "0x" line ends turned into 0; all 0 for an A2L conversion whose
   * second stage failed (its target then holds the main file's plain conversion). */
  uint64_t a2ml_blocks_removed;
  uint64_t comments_removed;
  uint64_t if_data_blocks_removed;
  uint64_t hex_zero_fixes;
  /* Wall time of the call, in seconds. */
  double seconds;
  /* With options.want_json: the whole report (every include with its resolved path and code page,
   * the warnings with file, line and column, the counts above, the second stage's error) as
   * NUL-terminated UTF-8 JSON, owned by the library; else NULL. Its lists hold at most the first
   * 1000 includes, warnings and diagnostic lines; "includes_unlisted", "warnings_unlisted" and
   * "diagnostics_unlisted" (present when not 0) count the rest. An include left out for want of
   * room rather than of a file (no temporary file, spill file or memory could hold its text, or
   * its file could not be opened for want of descriptors or memory) has "lost": true,
   * "includes_lost" counts them, and "ok" is then false although the call returned 1. */
  char* json;
  /* ravelkin_convert_a2l: the diagnostic line ("Kind: message") of the error that ended the
   * second stage, with or without options.all_or_nothing, as NUL-terminated UTF-8 owned by the
   * library; NULL if the second stage completed or was not reached. Release it with
   * ravelkin_report_release. Callers built before this field was added pass a struct_size that
   * ends before it, and are served as before (on 32-bit Windows the field takes the place of the
   * padding at the end of their struct, so they get it too, and release it with the report). */
  char* second_stage_error;
  /* The fields below are filled only for callers whose struct_size reaches them. */
  /* U+FFFD characters in the text the call decoded: one for every byte sequence a lenient code
   * page could not map (and any the file itself held); for an A2L conversion, of the main file
   * and of every include merged. 0 for ravelkin_clean_file. */
  uint64_t replacement_characters;
  /* The code page whose byte-order mark the winning attempt skipped at the start of the main
   * file: for code page 0 the one the mark chose (65001, 1200, 1201), for 65001 a UTF-8 mark, for
   * a UTF-16 or UTF-32 entry with options.skip_own_mark its own; 0 if none was skipped. */
  int32_t byte_order_mark;
  /* ravelkin_convert_a2l: includes left out for want of room (see the json's "lost"); a run with
   * any has not produced the whole merged text, although the call returned 1. */
  uint32_t includes_lost;
  /* With RAVELKIN_AUTO_CODE_PAGE in options.code_pages, once the trial of the main file reached
   * it: the code page the content chose (report.code_page too, when that attempt converted the
   * file); RAVELKIN_NO_CODE_PAGE if no such entry was reached. */
  int32_t detected_code_page;
  /* The best-scored other code page whose reading differs from the chosen one; 0 if none (or the
   * choice was not scored: a mark, UTF-8, zero bytes). */
  int32_t detected_runner_up;
  /* How sure the choice is, from 0.5 (a coin toss between it and the runner-up) to 1 (a mark,
   * UTF-8, zero bytes, or no runner-up); 0 if nothing was detected. */
  double detected_confidence;
  /* The language the chosen reading looks like ("de", "pl", "ru", "zh_CN", "ja", ...), a static
   * NUL-terminated string; "" if the choice was not scored or its reading has only signs
   * (dashes, quotes, a no-break space), no letters. */
  const char* detected_language;
  /* Another code page that reads a part of the file clearly better than the chosen one (a file
   * of two encodings, read by the better one and warned about); 0 if none. */
  int32_t detected_mixed_with;
} ravelkin_report;

/* Releases what the library allocated in a report (its json and second_stage_error) and sets
 * them to NULL. A null pointer, or a report without them, is allowed and does nothing. */
RAVELKIN_API void RAVELKIN_CALL ravelkin_report_release(ravelkin_report* report);

/* Returns the code page (Windows numbering) for a name such as "UTF-8", "GB18030", "latin1",
 * "cp1251", "shift_jis", "UTF-16LE", "BOM" (0), compared without case: the name or one of the
 * aliases ravelkin_code_page_at lists; "auto" gives RAVELKIN_AUTO_CODE_PAGE. A decimal number is
 * taken as it is. RAVELKIN_NO_CODE_PAGE
 * for a name it does not know or a null pointer. */
RAVELKIN_API int32_t RAVELKIN_CALL ravelkin_code_page_from_name(const char* name);

/* Returns the name reports use for a code page ("UTF-8", "GB18030", ...), a static string; the
 * empty string for a code page it has no name for. */
RAVELKIN_API const char* RAVELKIN_CALL ravelkin_code_page_name(int32_t code_page);

/* One code page the library knows: what ravelkin_code_page_at lists. Every string is static. */
typedef struct ravelkin_code_page_info {
  int32_t code_page;      /* Windows numbering; 0 is the entry that reads the byte-order mark */
  const char* name;       /* as reports name it ("UTF-8", "WINDOWS-1251", "SHIFT_JIS", ...) */
  const char* aliases;    /* the other names ravelkin_code_page_from_name accepts, lower case,
                             separated by ", " ("windows-1251, cp1251, x-cp1251") */
  const char* script;     /* the script or language family of its text ("Cyrillic", "Japanese",
                             "Unicode", ...) */
  int32_t trial_position; /* 1 to 13: its place in the built-in trial; 0: not in it */
} ravelkin_code_page_info;

/* Returns the index-th code page the library knows (from 0: the thirteen of the built-in trial in
 * its order, then the others by number), a pointer to static data; NULL when index is past the
 * last one. The list is the same for every call; no name of it means two code pages. */
RAVELKIN_API const ravelkin_code_page_info* RAVELKIN_CALL ravelkin_code_page_at(size_t index);

/*
 * ConvertToUtf8 with options and a report. Same conversion, same result (with the built-in table);
 * the report says what was done. Returns 1 on success, 0 if no code page converted the file or if
 * options or report carry a struct_size the library does not know (too small; the report is then
 * left untouched).
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert(const char* source_file,
                                                          const char* target_file,
                                                          const ravelkin_options* options,
                                                          ravelkin_report* report);

/*
 * ConvertToUtf8_A2L with options and a report. Same conversion, same result (unless
 * options.all_or_nothing is set); the report says which code page won for the main file, how many
 * includes were merged and dropped, and the second stage's error, if any.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_a2l(const char* base_file,
                                                              const char* source_file,
                                                              const char* target_file,
                                                              const ravelkin_options* options,
                                                              ravelkin_report* report);

/* ------------------------------------------------------------------------------------------------
 * Conversion in memory
 *
 * For a host that holds the file's bytes already (downloaded, from a database or an archive): the
 * same trial over the caller's buffer, the UTF-8 file form handed out through a write callback in
 * pieces, no file written. The buffer is read where it is, a megabyte at a time, and never copied;
 * the memory a call takes does not grow with the buffer's size (an A2L conversion's held text
 * goes to spill files in the temporary directory as it does for files, and, where that takes
 * none, to memory up to a budget of 64 MB).
 *
 * What the callback sees: the output of the code page that wins, and of no other. Each code page
 * first decodes the whole buffer without handing anything out; only the first that reads it whole
 * decodes it once more, into the callback (a buffer is read several times: once per code page
 * tried, and once more by the winner). So a strict UTF-8 attempt that fails on the last byte of a
 * huge buffer has handed nothing out. The callback gets the mark EF BB BF first, then the text
 * form (every line followed by CR LF), in pieces of at most 1 MB that may end anywhere (inside a
 * character or a CR LF); a piece is valid only during the call and may point into the caller's
 * buffer. The callback returns 1 to go on, 0 to stop the conversion.
 *
 * When the call returns 1, the callback has had the whole output. When it returns 0 after the
 * callback was called, the output is incomplete and must be thrown away: this happens only when
 * the callback returned 0 (the report's diagnostic line says so), or when an A2L conversion's
 * second stage failed (see ravelkin_convert_a2l_buffer). A host that keeps the output only on
 * success, as it would keep a file written beside the target only on success, is safe.
 * --------------------------------------------------------------------------------------------- */

/* Receives the next `length` bytes (at least 1) of a conversion's output. Returns 1 to go on, 0 to
 * stop the conversion, which then fails with one diagnostic line
 * ("FileWriteError: the write callback stopped the conversion after N bytes"). */
typedef ravelkin_bool (*ravelkin_write_fn)(void* user, const char* bytes, size_t length);

/*
 * ravelkin_convert over the `size` bytes at `data` (NULL allowed when size is 0): the code pages
 * of the built-in table (or of options.code_pages) are tried in order, the first that reads the
 * whole buffer wins, and its UTF-8 file form goes to write(write_user, ...). options.target_alias,
 * helper_threads, no_sync and all_or_nothing have no effect here; progress is reported for each
 * pass over the buffer (named "<memory>", as in diagnostic lines and warnings), which is as big as
 * the buffer.
 *
 * Returns 1 on success; 0 if no code page could convert the buffer (one diagnostic line per code
 * page, nothing handed out), if the callback stopped the conversion (its one line, and the same
 * line again for every code page after it, as for a target that cannot be written: the report's
 * code_page is then RAVELKIN_NO_CODE_PAGE), or, without a diagnostic line and with the report
 * untouched, if write is NULL, data is NULL with a non-zero size, or options or report carry a
 * struct_size the library does not know. The report is filled as by ravelkin_convert.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_buffer(const void* data, size_t size,
                                                                 ravelkin_write_fn write,
                                                                 void* write_user,
                                                                 const ravelkin_options* options,
                                                                 ravelkin_report* report);

/*
 * ravelkin_convert_a2l over the `size` bytes of A2L text at `data`, its output handed to write as
 * ravelkin_convert_buffer does: the main text is converted by the trial, the files its include
 * lines name are read from disk, resolved against the directory of base_file (a path argument; a
 * bare or empty one resolves them from the root, as for ConvertToUtf8_A2L), each converted by its
 * own trial, and the clean-up runs over the merged text. An include that cannot be read is
 * dropped, as for files.
 *
 * All or nothing, whatever options.all_or_nothing says: when the second stage fails after the
 * winning code page began to hand its text out (an include's converted text cannot be read back,
 * held text finds no room, the callback returned 0), the call returns 0, the report's code_page is
 * that code page, its second_stage_error holds the error's diagnostic line (release it with
 * ravelkin_report_release), and what the callback received must be thrown away. No later code
 * page is tried. options.target_alias, helper_threads and no_sync have no effect.
 *
 * Returns 1 on success, 0 as described here and for ravelkin_convert_buffer.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_convert_a2l_buffer(
    const char* base_file, const void* data, size_t size, ravelkin_write_fn write,
    void* write_user, const ravelkin_options* options, ravelkin_report* report);

/* ------------------------------------------------------------------------------------------------
 * String lists and the clean-up
 *
 * A string list is an ordered list of lines, each a string of bytes (UTF-8 text, not checked; any
 * byte, NUL included, is kept, so every length is explicit). Its text form is every line followed
 * by CR LF, the last line included; an empty list has the empty text. Setting a list from a text
 * splits the text at CR LF, at a lone CR and at a lone LF; a line break at the very end of the text
 * yields no extra empty line, and an empty text yields no lines.
 *
 * A list may be used by one thread at a time (also for reading: count and get build an index on
 * first use). Functions given a null list pointer do nothing and return 0 or NULL.
 * --------------------------------------------------------------------------------------------- */

/* An opaque list of lines, made by ravelkin_string_list_create. */
typedef struct ravelkin_string_list ravelkin_string_list;

/* Returns a new, empty list, or NULL if memory ran out. Release it with
 * ravelkin_string_list_free. */
RAVELKIN_API ravelkin_string_list* RAVELKIN_CALL ravelkin_string_list_create(void);

/* Releases the list and everything it holds. A null pointer is allowed and does nothing. */
RAVELKIN_API void RAVELKIN_CALL ravelkin_string_list_free(ravelkin_string_list* list);

/*
 * Appends one line of `length` bytes at `bytes` (which may be NULL when length is 0) as it is. A
 * line may hold CR or LF of its own; it stays one line until the list is next set from its text
 * (as PreProcessA2LStr does), and the text form carries those bytes unchanged. The bytes may point
 * into the list itself (as returned by ravelkin_string_list_get). Returns 1 on success, 0 if the
 * list is NULL, bytes is NULL with a non-zero length, or memory ran out (the list then unchanged).
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_string_list_add(ravelkin_string_list* list,
                                                                   const char* bytes,
                                                                   size_t length);

/* Returns the number of lines, or 0 if the list is NULL or memory for its index ran out. */
RAVELKIN_API size_t RAVELKIN_CALL ravelkin_string_list_count(ravelkin_string_list* list);

/*
 * Returns line `index` (0-based) without its line break, and stores its length in *length (if
 * length is not NULL). The bytes are not NUL-terminated and belong to the list: they stay valid
 * until the list is next changed (add, set_text, PreProcessA2LStr, free). Returns NULL, with
 * *length 0, if the list is NULL, index is not less than the count, or memory ran out.
 */
RAVELKIN_API const char* RAVELKIN_CALL ravelkin_string_list_get(ravelkin_string_list* list,
                                                                size_t index, size_t* length);

/*
 * Replaces the lines with those of the text of `length` bytes at `bytes` (NULL allowed when length
 * is 0), split at CR LF, lone CR and lone LF as described above. Returns 1 on success, 0 if the
 * list is NULL, bytes is NULL with a non-zero length, or memory ran out (the list then unchanged).
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_string_list_set_text(ravelkin_string_list* list,
                                                                        const char* bytes,
                                                                        size_t length);

/*
 * Returns the text form (every line followed by CR LF) and stores its length in *length (if length
 * is not NULL). The bytes belong to the list, are followed by a NUL byte that is not counted, and
 * stay valid until the list is next changed. Returns NULL, with *length 0, if the list is NULL.
 */
RAVELKIN_API const char* RAVELKIN_CALL ravelkin_string_list_get_text(ravelkin_string_list* list,
                                                                     size_t* length);

/*
 * Cleans the lines of an A2L text in place with four fixed rewrites, applied in this order, each
 * to the text form of the list as the one before left it, after which the list is set from the
 * result (so a line holding CR or LF of its own is split there):
 *   1. everything from "/begin A2ML" to the nearest following "/end A2ML" is removed;
 *   2. every block comment, from "slash star" to the nearest following "star slash", is removed;
 *   3. everything from "/begin IF_DATA" to the nearest following "/end IF_DATA" is removed;
 *   4. a "0x" followed by nothing but white space up to the next LF is replaced, together with the
 *      whole run of white space (line breaks included) right before it, by " 0 " and CR LF.
 * Matching is case-sensitive and knows nothing of A2L quoting; a start without a later end is
 * left in place. The time is linear in the size of the text, with no limit on its size.
 *
 * Returns 1 when the rewrites completed, whether or not anything matched. No error passes out of
 * this function: it returns 0 if Lines is NULL or if memory ran out, and then the list holds the
 * lines as the last completed rewrite left them.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL PreProcessA2LStr(ravelkin_string_list* Lines);

/*
 * The clean-up of PreProcessA2LStr applied to a file: reads source_file as UTF-8 (strictly; a
 * leading byte-order mark is skipped), cleans its lines and writes target_file in the UTF-8 form
 * the conversions write (EF BB BF, every line followed by CR LF). The target is replaced
 * atomically: on failure an existing target is left as it was. source_file may equal target_file.
 *
 * Returns 1 on success. Returns 0 if the source can't be read or isn't valid UTF-8, the target
 * can't be written or memory ran out (each costing one diagnostic line), or if options or report
 * carry a struct_size the library does not know (too small). The report (if any) gets code_page
 * 65001 on success and RAVELKIN_NO_CODE_PAGE on failure, attempts 1 and no includes.
 */
RAVELKIN_API ravelkin_bool RAVELKIN_CALL ravelkin_clean_file(const char* source_file,
                                                             const char* target_file,
                                                             const ravelkin_options* options,
                                                             ravelkin_report* report);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* RAVELKIN_RAVELKIN_H */
