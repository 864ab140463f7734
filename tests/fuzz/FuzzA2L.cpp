// The whole A2L conversion on a main file with random includes. The input is cut at the line
// "#file" into the main file and up to three files it may include as "a", "b" and "c" (or as
// anything else, which then does not exist). The result is checked against a model built from
// the plain conversion and the clean-up: the first stage's lines, each include line (found by a
// second, plain parser) replaced by the lines of its own conversion, then cleaned. The model's
// diagnostic lines must be as many as the real ones, the target must be in the UTF-8 file form,
// and no temporary file may be left.
//
// Include names are kept inside the fuzzing directory: separators in the name are replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "platform/PathRules.hpp"
#include "platform/posix/SysCalls.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

namespace ravelkin::fuzz {
namespace {

const std::string kMark = "\xEF\xBB\xBF";

// The directories of this process's runs: the files, the model's own temporary files, and
// TMPDIR. Made once, removed at exit.
struct Place {
  test::TempDir root{test::scratchBase()};
  std::string files = root.file("files");
  std::string model = root.file("model");
  std::string tmp = root.file("tmp");
  Place() {
    ::mkdir(files.c_str(), 0700);
    ::mkdir(model.c_str(), 0700);
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
};
std::unique_ptr<Place> gPlace;

std::optional<std::string> includeName(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t keyword = lowered.find("/include");
  if (keyword == std::string::npos) return std::nullopt;
  const std::size_t open = line.find('"', keyword + 8);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

// After "/include" on a line, '/' and '\' become '_', so that no name leaves the directory. A
// decoded separator can only come from such a byte in the code pages that read a main file here
// (UTF-8, else GB18030, whose two-byte characters never end in '/' or make a lone '\').
std::string confine(std::string_view main) {
  std::string out(main);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find_first_of("\r\n", start);
    if (end == std::string::npos) end = out.size();
    std::string lowered = out.substr(start, end - start);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t keyword = lowered.find("/include");
    if (keyword != std::string::npos) {
      for (std::size_t i = start + keyword + 8; i < end; ++i) {
        if (out[i] == '/' || out[i] == '\\') out[i] = '_';
      }
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> linesOfTextForm(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t crlf = text.find("\r\n", pos);
    FUZZ_CHECK(crlf != std::string_view::npos);
    lines.push_back(text.substr(pos, crlf - pos));
    pos = crlf + 2;
  }
  return lines;
}

}  // namespace
}  // namespace ravelkin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ravelkin::fuzz::gPlace = std::make_unique<ravelkin::fuzz::Place>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravelkin;
  using test::readFile;
  using test::writeFile;
  if (!fuzz::gPlace) LLVMFuzzerInitialize(nullptr, nullptr);
  const fuzz::Place& place = *fuzz::gPlace;
  const std::string_view in = fuzz::bytesOf(data, size < 65536 ? size : 65536);

  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (parts.size() < 3) {
    const std::size_t cut = in.find("\n#file\n", pos);
    if (cut == std::string_view::npos) break;
    parts.push_back(in.substr(pos, cut - pos));
    pos = cut + 7;
  }
  parts.push_back(in.substr(pos));

  const std::string dir = place.files + "/";
  for (const char* name : {"main.a2l", "out.a2l", "a", "b", "c"}) ::unlink((dir + name).c_str());
  writeFile(dir + "main.a2l", fuzz::confine(parts[0]));
  const char* names[] = {"a", "b", "c"};
  for (std::size_t i = 1; i < parts.size(); ++i) writeFile(dir + names[i - 1], parts[i]);

  // The model.
  test::RecordingDiagnostics modelLines;
  const platform::Services modelServices{modelLines, platform::realSysCalls()};
  FUZZ_CHECK(ConvertToUtf8(dir + "main.a2l", dir + "out.a2l", modelServices));
  const std::string first = readFile(dir + "out.a2l");
  FUZZ_CHECK(first.compare(0, 3, fuzz::kMark) == 0);
  std::string merged;
  for (const std::string_view line : fuzz::linesOfTextForm(std::string_view(first).substr(3))) {
    const std::optional<std::string> name = fuzz::includeName(line);
    if (!name) {
      merged.append(line);
      merged.append("\r\n");
      continue;
    }
    // confine() should have made this impossible; never read outside the directory.
    if (name->find_first_of("/\\") != std::string::npos)
      fuzz::fail("an include name leaves the directory", __FILE__, __LINE__);
    // A name no path can hold is dropped at one line.
    if (name->size() >= platform::kPosixPathLimit) {
      modelLines.line("FileOpenError: no path is that long");
      continue;
    }
    const std::string tmp = place.model + "/include";
    if (ConvertToUtf8(dir + *name, tmp, modelServices)) merged += readFile(tmp).substr(3);
    ::unlink(tmp.c_str());
  }
  text::StringList model;
  model.adoptText(std::move(merged));
  PreProcessA2LStr(model);
  const std::string expected = fuzz::kMark + model.text();

  // The real thing, over the first stage's target.
  test::RecordingDiagnostics realLines;
  FUZZ_CHECK(ConvertToUtf8_A2L(dir + "main.a2l", dir + "main.a2l", dir + "out.a2l",
                               {realLines, platform::realSysCalls()}));
  const std::string got = readFile(dir + "out.a2l");
  FUZZ_CHECK(got == expected);
  FUZZ_CHECK(test::isUtf8FileForm(got));
  FUZZ_CHECK(realLines.lines().size() == modelLines.lines().size());
  FUZZ_CHECK(test::TempDir::entriesOf(place.tmp).empty());
  return 0;
}
