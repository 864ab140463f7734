#include "Gather.hpp"

#include <algorithm>
#include <cstdio>

#include "Output.hpp"
#include "text/Printable.hpp"

namespace ravelkin::cli {
namespace {

// Files at least this large show progress on a terminal.
constexpr std::uint64_t kProgressThreshold = std::uint64_t{64} << 20;

// The library's callbacks, each given the file's Gathered as `user`.
void keepDiagnostic(void* user, const char* line) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  std::string text = g->shown(line);
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (g->diagnostics.size() < kKept) {
    g->diagnostics.push_back(text);
  } else {
    ++g->diagnosticsUnkept;
  }
  g->lastDiagnostic = std::move(text);
}

// How the library ends its warning about a doubtful GB18030 reading, and the tool's own advice.
constexpr std::string_view kLibraryAutoAdvice = "; convert it with the code page list entry auto";
constexpr std::string_view kToolAutoAdvice = "; convert it with --code-pages auto";

void keepWarning(void* user, const char* message) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (!g->unsaid.empty() && std::string_view(message).starts_with(g->unsaid)) {
    ++g->warningsUnsaid;
    return;
  }
  std::string text = g->shown(message);
  if (text.ends_with(kLibraryAutoAdvice) && text.find(": read as GB18030, ") != std::string::npos) {
    ++g->doubtful;
    text.replace(text.size() - kLibraryAutoAdvice.size(), kLibraryAutoAdvice.size(),
                 kToolAutoAdvice);
  }
  if (g->warnings.size() < kKept) {
    g->warnings.push_back(std::move(text));
  } else {
    ++g->warningsUnkept;
  }
}

void keepInclude(void* user, const ravelkin_include_info* info) {
  auto* g = static_cast<Gathered*>(user);
  if (g->again) return;
  const std::lock_guard<std::mutex> lock(g->mutex);
  if (g->includes.size() >= kKept) {
    ++g->includesUnkept;
    return;
  }
  Include i;
  i.path = g->shown(info->path);
  i.merged = info->merged != 0;
  i.lost = info->lost != 0;
  i.codePage = info->code_page;
  i.attempts = info->attempts;
  i.mark = info->byte_order_mark;
  i.replacements = info->replacement_characters;
  i.detected = {info->detected_code_page, info->detected_runner_up, info->detected_confidence,
                info->detected_language, info->detected_mixed_with};
  for (std::size_t k = 0; k < info->line_count; ++k) i.lines.push_back(g->shown(info->lines[k]));
  g->includes.push_back(std::move(i));
}

void printProgress(void* user, const char* path, uint64_t done, uint64_t total) {
  const auto* g = static_cast<const Gathered*>(user);
  if (!g->progress || total < kProgressThreshold) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3u%%",
                static_cast<unsigned>(done * 100 / std::max<uint64_t>(total, 1)));
  // The line is redrawn in place: its own carriage returns and erase-line stay as they are.
  std::string line(1, '\r');
  line += text::printableLine("ravelkin: " + g->shown(path) + ": ");
  line += percent;
  if (done >= total) line += "\r\033[K";
  g->console->progress(line);
}

}  // namespace

std::vector<Attempt> collapsed(const std::vector<std::string>& lines, std::size_t from,
                               std::size_t to) {
  std::vector<Attempt> out;
  for (std::size_t k = from; k < std::min(to, lines.size()); ++k) {
    if (!out.empty() && out.back().line == lines[k]) {
      ++out.back().times;
    } else {
      out.push_back({lines[k]});
    }
  }
  return out;
}

std::string Gathered::shown(std::string_view text) const {
  std::string out(text);
  for (const auto& [from, to] : names) {
    std::string next;
    std::size_t done = 0;
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) {
      const std::size_t end = at + from.size();
      if (at < done || (end < out.size() && out[end] >= '0' && out[end] <= '9')) continue;
      next.append(out, done, at - done);
      next.append(to);
      done = end;
    }
    next.append(out, done);
    out = std::move(next);
  }
  return out;
}

void gatherInto(ravelkin_options& options, Gathered& g) {
  options.on_diagnostic = keepDiagnostic;
  options.on_warning = keepWarning;
  options.on_progress = printProgress;
  options.on_include = keepInclude;
  options.user = &g;
}

}  // namespace ravelkin::cli
