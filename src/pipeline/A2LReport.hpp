// What an A2L conversion found out, for the extension API's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "convert/Report.hpp"
#include "pipeline/CleanupRules.hpp"
#include "pipeline/HeldLog.hpp"

namespace ravelkin {

// One include line's file.
struct IncludeReport {
  std::string path;            // the resolved path that was tried
  bool merged = false;         // converted and put in place of its include line
  // Left out for want of room, not for want of a file: no temporary file, spill file or memory
  // could take its converted text.
  bool lost = false;
  ConversionReport conversion;
  // The diagnostic lines its conversion gave (its failed attempts; for one dropped, all of
  // them), the first kKeptLines of them.
  std::vector<std::string> lines;
  static constexpr std::size_t kKeptLines = 64;
};

// An include line the merge reads otherwise than its writer may have meant: one whose keyword has
// no name in double quotes after it (kept as text), or one inside a comment (merged all the same).
struct IncludeLineNote {
  enum class Kind : unsigned char { unquotedName, inComment };
  Kind kind = Kind::unquotedName;
  std::uint64_t line = 0;    // in the main file, from 1
  std::uint64_t column = 0;  // of the keyword, in characters from 1; 0 if not known
  std::string text;          // the line's first bytes
};

// The notes of a conversion: all counted, the first kKept kept, so that a file with millions of
// such lines costs no more memory than those.
class IncludeLineNotes {
 public:
  static constexpr std::size_t kKept = 100;
  static constexpr std::size_t kTextBytes = 120;
  void add(IncludeLineNote note) noexcept {
    ++count_;
    if (kept_.size() >= kKept) return;
    try {
      kept_.push_back(std::move(note));
    } catch (...) {
      // No memory for it: counted all the same.
    }
  }
  std::uint64_t count() const noexcept { return count_; }
  const std::vector<IncludeLineNote>& kept() const noexcept { return kept_; }

 private:
  std::uint64_t count_ = 0;
  std::vector<IncludeLineNote> kept_;
};

// The reports of a conversion's include lines, in order, held as a pipeline::HeldLog holds its
// records (in memory up to a budget, past it in a spill file), however many include lines there
// are. Counts every include; a report that finds no room left is counted but not kept.
// Reading goes through one cursor: begin() starts it again, and an index after the last one read
// is reached without going back.
class IncludeReports {
 public:
  IncludeReports() = default;
  IncludeReports(IncludeReports&&) noexcept = default;
  IncludeReports& operator=(IncludeReports&&) noexcept = default;

  // Past the budget, reports spill as pipeline::HeldLog::spillWith says.
  void spillWith(const platform::SysCalls& sys, std::string besideFile) {
    log_.spillWith(sys, std::move(besideFile));
  }
  // Appends a report, not after reading has begun.
  void add(const IncludeReport& report) noexcept;

  // The reports kept, and the includes counted by what became of them.
  std::size_t size() const noexcept { return static_cast<std::size_t>(log_.count()); }
  bool empty() const noexcept { return log_.count() == 0; }
  std::uint64_t merged() const noexcept { return merged_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  std::uint64_t lost() const noexcept { return lost_; }
  // U+FFFD characters of the includes merged, all together.
  std::uint64_t replacements() const noexcept { return replacements_; }
  // Includes counted whose report found no room to be kept.
  std::uint64_t unkept() const noexcept { return unkept_; }

  // The report at `index` (< size()). Throws Error(TempFileError) if a spill file cannot be read.
  IncludeReport operator[](std::size_t index) const;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = IncludeReport;
    using difference_type = std::ptrdiff_t;
    using pointer = const IncludeReport*;
    using reference = const IncludeReport&;

    iterator() = default;
    const IncludeReport& operator*() const noexcept { return current_; }
    const IncludeReport* operator->() const noexcept { return &current_; }
    iterator& operator++() {
      load(index_ + 1);
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    friend class IncludeReports;
    iterator(const IncludeReports* owner, std::size_t index) : owner_(owner) { load(index); }
    void load(std::size_t index);

    const IncludeReports* owner_ = nullptr;
    std::size_t index_ = 0;
    IncludeReport current_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  // Reads the report at `index` through the cursor.
  void readAt(std::size_t index, IncludeReport& out) const;

  mutable pipeline::HeldLog log_;
  mutable bool reading_ = false;
  mutable std::size_t nextIndex_ = 0;  // the cursor: the report it reads next
  mutable std::string record_;
  std::uint64_t merged_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t lost_ = 0;
  std::uint64_t replacements_ = 0;
  std::uint64_t unkept_ = 0;
};

struct A2LReport {
  ConversionReport main;
  IncludeReports includes;
  CleanupCounts cleanup{};  // matches replaced per clean-up rule
  IncludeLineNotes includeLineNotes;
  // The target holds the merged, cleaned text; false after a second-stage error (the target then
  // holds the first stage's text) or when the first stage failed. `cleanup` counts the matches in
  // that text and is zero when it was not written.
  bool rewritten = false;
  // The diagnostic line of the error that ended the second stage; empty if there was none.
  std::string secondStageError;
};

}  // namespace ravelkin
