// The A2L conversion as one pass through a chain of stages:
//
//   source --decodeFileTo--> FaultBarrier --> IncludeStage --> clean-up stage --> WriterStage
//            (the trial's     (second-stage   (mergeIncludeFile  (makeCleanupStage)  (the target,
//            code page)       errors kept)    for each include)                      written once)
//
// The include stage marks each piece it takes (PieceIndex) and the clean-up stage reads the same
// marks, so every piece is searched once for all their keywords.
//
// Each candidate code page runs the whole chain; the first whose decoder reads the whole source
// wins, and only then does its writer replace the target. The clean-up over a whole file on its
// own (cleanFile) is the same chain without the include stage.
//
// Text the stages hold beyond their budgets waits in spill files in the temporary directory;
// where that takes none, in the target's directory, else in memory, up to a budget for the
// pass (see platform::SpillRoom). Only past that does the pass fail for want of room.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/Report.hpp"
#include "convert/TextFile.hpp"
#include "pipeline/A2LReport.hpp"
#include "pipeline/CleanupRules.hpp"
#include "pipeline/IncludeStage.hpp"
#include "platform/Piece.hpp"
#include "platform/Services.hpp"
#include "platform/SpillFile.hpp"

namespace ravelkin::pipeline {

// The A2L conversion in one pass: each candidate of `codePages` in turn decodes `sourceFile` and
// streams its text through the include merge (names resolved against the directory of
// `baseFile`) and the clean-up to `targetFile`, which is written once, by the first candidate
// that reads the whole source. Returns true whenever that first stage succeeded; nothing in the
// second stage (merge, clean-up, writing) changes it, but `allOrNothing` (below). The pieces the
// stages pass on are at most `pieceSize` bytes long, and the include stage holds at most
// `lineBudget` bytes of a line in memory (see IncludeStage).
//  - A candidate whose decoder fails leaves its one diagnostic line and nothing else: the lines
//    its includes made and its half-written target are dropped.
//  - The winner's include lines follow the failed candidates' lines. If a stage after the decoder
//    fails (an include's temporary file cannot be read back, the target cannot be written), that
//    costs one more line, and the target is written again from the source as the first stage alone
//    makes it; `rewritten` is then false. If even that cannot be written, the candidate failed.
//  - An include that names the target (or `targetAlias`, the file a dry run's target stands for)
//    gets the first stage's text of the main file, as if the target had been written by the first
//    stage before the include was read.
//  - With `allOrNothing`, a stage after the decoder that fails costs its one line and nothing is
//    written: the target stays as it was, no later candidate is tried, and the result is false.
//  - The line of a stage after the decoder that failed is also kept in report.secondStageError.
bool convertA2L(const std::string& baseFile, const std::string& sourceFile,
                const std::string& targetFile, const platform::Services& services,
                A2LReport& report, CodePageList codePages,
                std::size_t pieceSize = platform::kPieceSize,
                std::size_t lineBudget = kHeldLineBudget,
                const std::string* targetAlias = nullptr, bool allOrNothing = false);

// convertA2L over `bytes` in memory (`name` in messages), its output, in the UTF-8 file form,
// handed to `out` in pieces and then finished there. Each candidate first decodes the bytes
// alone, handing nothing on (a failed one costs its one diagnostic line, and reads no include);
// the first that reads them whole runs them again, through the include merge and the clean-up,
// into `out`, which thus takes that candidate's text and no other. A failure on that way (an
// include's text cannot be read back or held, `out` throws) ends the call as all or nothing does
// for a file: its line is sent and kept in report.secondStageError, report.main.codePage names the
// candidate, the clean-up counts are 0, and the result is false; `out` may have taken part of the
// text by then. Includes resolve against the directory of `baseFile` and are read from files;
// held text that the temporary directory takes no spill file for waits in memory, up to
// `spillMemory` bytes.
bool convertA2LInMemory(const std::string& baseFile, std::string_view bytes,
                        const std::string& name, text::TextSink& out,
                        const platform::Services& services, A2LReport& report,
                        CodePageList codePages, std::size_t pieceSize = platform::kPieceSize,
                        std::size_t lineBudget = kHeldLineBudget,
                        std::size_t spillMemory = platform::SpillRoom::kMemoryBudget);

// The second stage on its own, with the pieces at most `pieceSize` bytes long: the target read as
// UTF-8 and streamed through the include merge and the clean-up back to the target. Any error costs
// one diagnostic line and leaves the target as it was. With `mayFlush` false the new target is not
// flushed to disk before it replaces the old one. An include of `targetAlias` reads the target.
// Held text for which neither the temporary directory nor the target's takes a spill file waits in
// memory, at most `spillMemory` bytes of it (see platform::SpillRoom).
void expandIncludes(const std::string& baseFile, const std::string& targetFile,
                    const platform::Services& services, A2LReport* report,
                    CodePageList codePages, bool mayFlush,
                    std::size_t pieceSize = platform::kPieceSize,
                    std::size_t lineBudget = kHeldLineBudget,
                    const std::string* targetAlias = nullptr,
                    std::size_t spillMemory = platform::SpillRoom::kMemoryBudget);

// The clean-up of a UTF-8 file: `sourceFile` read strictly as UTF-8 (a leading mark skipped),
// cleaned and written to `targetFile` in the UTF-8 file form, which is replaced only when the
// whole text is written. Throws what decoding and writing throw; the target then as it was.
// With `counts`, adds the matches each rule replaced. The target takes `form`.
void cleanFile(const std::string& sourceFile, const std::string& targetFile,
               const platform::SysCalls& sys, CleanupCounts* counts,
               std::size_t pieceSize = platform::kPieceSize,
               const platform::OutputForm& form = {});

}  // namespace ravelkin::pipeline
