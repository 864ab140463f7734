// The warnings about what the content chose and about include lines; see Warnings.hpp.
#include "api/Warnings.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "codecs/Registry.hpp"
#include "text/Printable.hpp"

namespace ravelkin::api {

namespace {

// Below this confidence a detected code page earns a warning naming the runner-up.
constexpr double kLowConfidence = 0.9;

// The warning about an include line of `source` that the merge reads otherwise than it looks.
Warning includeLineWarning(const std::string& source, const IncludeLineNote& note) {
  Warning w;
  w.file = source;
  w.line = note.line;
  w.column = note.column;
  w.message = text::printableLine(source) + ":" + std::to_string(note.line) + ":" +
              std::to_string(note.column) +
              (note.kind == IncludeLineNote::Kind::unquotedName
                   ? ": /include without a file name in double quotes: the line is kept as text, "
                     "nothing is merged"
                   : ": /include inside a comment: the file it names is merged all the same");
  if (!note.text.empty()) w.message += " (the line: \"" + text::printableLine(note.text) + "\")";
  return w;
}

}  // namespace

const char* nameOf(std::int32_t codePage) {
  const codecs::CodePage* cp = codecs::findCodePage(codePage);
  return cp != nullptr ? cp->name.data() : nullptr;
}

void warnAboutDetection(const std::string& path, const ConversionReport& c, Warnings& warnings) {
  const ConversionReport::Detected& d = c.detected;
  if (d.codePage == RAVELKIN_NO_CODE_PAGE || d.codePage != c.codePage) return;
  const auto named = [](std::int32_t codePage) {
    const char* name = nameOf(codePage);
    return std::string(name != nullptr ? name : std::to_string(codePage));
  };
  const std::string chosen =
      named(d.codePage) + (d.language.empty() ? "" : " (" + std::string(d.language) + ")");
  if (d.runnerUp != 0 && d.confidence < kLowConfidence) {
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
    Warning w;
    w.file = path;
    w.message = text::printableLine(path) + ": read as " + chosen + ", but it may as well be " +
                named(d.runnerUp) + ": its content hardly tells them apart (confidence " +
                confidence + "); if it is, convert it with the code page " +
                std::to_string(d.runnerUp);
    warnings.add(std::move(w));
  }
  if (d.mixedWith != 0) {
    Warning w;
    w.file = path;
    w.message = text::printableLine(path) + ": read as " + chosen + ", but a part of it reads " +
                "better as " + named(d.mixedWith) + ": a file of two encodings, whose " +
                named(d.mixedWith) + " part may be read wrong";
    warnings.add(std::move(w));
  }
}

void warnAboutIncludeLines(const std::string& source, const IncludeLineNotes& notes,
                           Warnings& warnings) {
  for (const IncludeLineNote& note : notes.kept()) warnings.add(includeLineWarning(source, note));
  warnings.countUnsent(notes.count() - notes.kept().size());
}

}  // namespace ravelkin::api
