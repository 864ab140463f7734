// Conversions of files larger than the address space a child process is allowed: a 1 GB A2L
// file, a 1 GB file whose first line opens an A2ML block that never ends and a 1 GB line without
// a break, each converted under RLIMIT_AS. The expected target is never held either: it is built
// from the cleaned text of the pieces the input repeats and compared by a hash computed while the
// target is read. Under the same limit: an include line with a name of 300 MB, and an A2ML block
// longer than the clean-up holds in memory while TMPDIR names no directory. And a hundred
// thousand missing includes, whose lines and reports wait in spill files, through the library
// and the tool; an include merged while TMPDIR names no directory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/TextList.hpp"
#include "pipeline/IncludeMerge.hpp"
#include "platform/posix/SysCalls.hpp"
#include "platform/SpillFile.hpp"
#include "Support.hpp"
#include "text/TextSink.hpp"
#include "text/StringList.hpp"
#include "units/uA2LPreprocessor.hpp"
#include "units/uFileEncoding.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RAVELKIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RAVELKIN_SANITIZED 1
#endif
#endif

namespace ravelkin {
namespace {

constexpr std::uint64_t kGigabyte = std::uint64_t{1} << 30;
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

// FNV-1a, 64 bits, fed piece by piece.
class Hash {
 public:
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      h_ ^= static_cast<unsigned char>(c);
      h_ *= 1099511628211u;
    }
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037u;
};

std::uint64_t hashOfFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  const auto buffer = std::make_unique<char[]>(1 << 20);
  Hash hash;
  std::size_t got = 0;
  while ((got = std::fread(buffer.get(), 1, 1 << 20, f)) > 0) hash.add({buffer.get(), got});
  std::fclose(f);
  return hash.value();
}

// Writes `head`, then `body` `count` times, then `tail`, quickly.
void generate(const std::string& path, std::string_view head, std::string_view body,
              std::uint64_t count, std::string_view tail = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string block;
  const std::uint64_t perBlock = std::max<std::uint64_t>(1, (4u << 20) / body.size());
  for (std::uint64_t i = 0; i < perBlock; ++i) block.append(body);
  ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), f), head.size());
  for (std::uint64_t done = 0; done < count; done += perBlock) {
    const std::size_t n = static_cast<std::size_t>(std::min(perBlock, count - done)) * body.size();
    ASSERT_EQ(std::fwrite(block.data(), 1, n, f), n);
  }
  ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// The clean-up of a text form.
std::string cleaned(std::string textForm) {
  text::StringList lines = oracle::fromTextForm(std::move(textForm));
  PreProcessA2LStr(lines);
  return lines.text();
}

class BoundedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef RAVELKIN_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
  }

  // Converts source to target in a child process limited to kAddressSpace; true if the child
  // reported success.
  bool convertInLimitedChild(const std::string& source, const std::string& target) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit limit{kAddressSpace, kAddressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
      test::RecordingDiagnostics lines;
      const bool ok = ConvertToUtf8_A2L(source, source, target, {lines, platform::realSysCalls()});
      ::_exit(ok && lines.lines().empty() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  test::TempDir dir;
  test::TempDir tmp;
  test::ScopedTmpDir scopedTmp{tmp.path()};
};

using test::kMark;

TEST_F(BoundedMemory, AGigabyteA2LFileConverts) {
  const std::string include = "/begin UNIT u \"\" DERIVED\r\n/end UNIT\r\n";
  const std::string headTop = "ASAP2_VERSION 1 71\r\n";
  const std::string headRest =
      "/begin A2ML\r\n  struct Protocol { uint; };\r\n/end A2ML\r\n/begin PROJECT p \"\"\r\n";
  const std::string body =
      "/begin MEASUREMENT m \"a /* measured */ value\" UBYTE NO 0 0 0 255\r\n"
      "  ECU_ADDRESS 0x\r\n"
      "  /begin IF_DATA XCP\r\n    LINK_MAP 0x1 0x\r\n  /end IF_DATA\r\n"
      "/end MEASUREMENT\r\n";
  const std::uint64_t count = kGigabyte / body.size() + 1;
  test::writeFile(dir.file("inc.a2l"), include);
  generate(dir.file("big.a2l"), headTop + "/include \"inc.a2l\"\r\n" + headRest, body, count);

  Hash expected;
  expected.add(kMark);
  expected.add(cleaned(headTop + include + headRest));
  const std::string cleanBody = cleaned(body);
  // The Windows host test (tests/windows/LargeA2LHost.c) expects these very bytes of its DLL.
  ASSERT_EQ(cleanBody,
            "/begin MEASUREMENT m \"a  value\" UBYTE NO 0 0 0 255\r\n  ECU_ADDRESS 0 \r\n  \r\n"
            "/end MEASUREMENT\r\n");
  ASSERT_EQ(cleaned(headTop + include + headRest),
            "ASAP2_VERSION 1 71\r\n/begin UNIT u \"\" DERIVED\r\n/end UNIT\r\n\r\n"
            "/begin PROJECT p \"\"\r\n");
  for (std::uint64_t i = 0; i < count; ++i) expected.add(cleanBody);

  ASSERT_TRUE(convertInLimitedChild(dir.file("big.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(hashOfFile(dir.file("out.a2l")), expected.value());
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, AGigabyteA2mlBlockThatNeverEndsConverts) {
  // No rule matches: the A2ML block has no end, and nothing else is there to remove.
  const std::string head = "/begin A2ML\r\n";
  const std::string body = "  taggedstruct Common_Parameters { \"PROTOCOL_LAYER\" uint; };\r\n";
  const std::uint64_t count = kGigabyte / body.size() + 1;
  generate(dir.file("big.a2l"), head, body, count);
  Hash expected;
  expected.add(kMark);
  expected.add(head);
  for (std::uint64_t i = 0; i < count; ++i) expected.add(body);

  ASSERT_TRUE(convertInLimitedChild(dir.file("big.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(hashOfFile(dir.file("out.a2l")), expected.value());
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, AGigabyteLineWithoutABreakConverts) {
  // The include stage must see the whole line before it knows that no include replaces it.
  const std::string body = "x /include no quotes ";
  const std::uint64_t count = kGigabyte / body.size() + 1;
  generate(dir.file("big.a2l"), "", body, count);
  Hash expected;
  expected.add(kMark);
  for (std::uint64_t i = 0; i < count; ++i) expected.add(body);
  expected.add("\r\n");

  ASSERT_TRUE(convertInLimitedChild(dir.file("big.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(hashOfFile(dir.file("out.a2l")), expected.value());
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, AnA2mlBlockIsRemovedWhenTmpdirIsMissing) {
  // Longer than the clean-up holds in memory: it waits in a spill file beside the target.
  const std::string body = "  taggedstruct Common_Parameters { \"PROTOCOL_LAYER\" uint; };\r\n";
  generate(dir.file("big.a2l"), "A\r\n/begin A2ML\r\n", body, (std::size_t{5} << 20) / body.size(),
           "/end A2ML\r\nB\r\n");
  const test::ScopedTmpDir missing{dir.file("missing")};
  ASSERT_TRUE(convertInLimitedChild(dir.file("big.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(test::readFile(dir.file("out.a2l")), kMark + "A\r\n\r\nB\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.a2l", "out.a2l"}));
}

TEST_F(BoundedMemory, AnIncludeNameOfThreeHundredMegabytesIsDroppedAtOneLine) {
  // Far longer than any path: the line waits in a spill file, and of the name only its first
  // bytes are held.
  constexpr std::uint64_t kNameBytes = std::uint64_t{300} << 20;
  generate(dir.file("big.a2l"), "A\r\n/include \"", "x", kNameBytes, "\"\r\nB\r\n");
  const std::string big = dir.file("big.a2l");
  const std::string out = dir.file("out.a2l");
  const test::ChildEnd end = test::runInChild([&] {
    const rlimit limit{kAddressSpace, kAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    test::RecordingDiagnostics lines;
    if (!ConvertToUtf8_A2L(big, big, out, {lines, platform::realSysCalls()})) return 4;
    const auto got = lines.lines();
    if (got.size() != 1) return 5;
    const std::string shown = "\"" + std::string(64, 'x') + "...\"";
    if (test::kindOf(got[0]) != "FileOpenError" || got[0].find(shown) == std::string::npos ||
        got[0].find(" " + std::to_string(kNameBytes) + " bytes") == std::string::npos)
      return 6;
    return 0;
  });
  ASSERT_TRUE(end.exited) << "the child was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << "3: no limit, 4: not converted, 5: not one diagnostic line, "
                            "6: not the line for the name, 2: an exception (out of memory)";
  ASSERT_LT(test::fs::file_size(out), 64u);
  EXPECT_EQ(test::readFile(out), kMark + "A\r\nB\r\n");
  EXPECT_TRUE(tmp.entries().empty());
}

// Counts diagnostic lines and keeps the first and the last.
class CountingDiagnostics final : public platform::Diagnostics {
 public:
  void line(std::string_view text) noexcept override {
    if (count_++ == 0) first_.assign(text);
    last_.assign(text);
  }
  std::uint64_t count() const { return count_; }
  const std::string& first() const { return first_; }
  const std::string& last() const { return last_; }

 private:
  std::uint64_t count_ = 0;
  std::string first_;
  std::string last_;
};

// Include lines, each naming a file that is not there, under a directory whose path is long
// enough that every name and every diagnostic line is an allocation of its own.
constexpr std::uint64_t kMissingIncludes = 100000;
constexpr rlim_t kSmallAddressSpace = rlim_t{128} << 20;

void generateMissingIncludes(const std::string& path, std::uint64_t count = kMissingIncludes) {
  std::string text = "A\n";
  char line[64];
  for (std::uint64_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "/include \"missing-include-%07llu.a2l\"\n",
                  static_cast<unsigned long long>(i));
    text += line;
  }
  text += "B\n";
  test::writeFile(path, text);
}

TEST_F(BoundedMemory, AHundredThousandMissingIncludesTakeNoMoreThanTheBudget) {
  // Their diagnostic lines and reports are held until the attempt wins: past a megabyte they
  // wait in spill files. One code page, so that the test takes seconds, not minutes; every
  // include still costs its attempt's buffers and its lines.
  const std::string deep = dir.file("a-directory-with-a-longer-name/");
  test::fs::create_directories(deep);
  generateMissingIncludes(deep + "main.a2l");
  const std::string main = deep + "main.a2l";
  const std::string out = deep + "out.a2l";
  const test::ChildEnd end = test::runInChild([&] {
    const rlimit limit{kSmallAddressSpace, kSmallAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    CountingDiagnostics lines;
    A2LReport report;
    static constexpr std::int32_t kUtf8[] = {65001};
    if (!ConvertToUtf8_A2L(main, main, out, {lines, platform::realSysCalls()}, &report, kUtf8))
      return 4;
    if (lines.count() != kMissingIncludes) return 5;
    if (lines.first().find("missing-include-0000000.a2l") == std::string::npos ||
        lines.last().find("missing-include-0099999.a2l") == std::string::npos)
      return 6;
    if (report.includes.size() != kMissingIncludes ||
        report.includes.dropped() != kMissingIncludes || report.includes.lost() != 0)
      return 7;
    // Read back in order from where they wait.
    std::uint64_t i = 0;
    for (const IncludeReport& include : report.includes) {
      char name[64];
      std::snprintf(name, sizeof name, "missing-include-%07llu.a2l",
                    static_cast<unsigned long long>(i++));
      if (include.merged || include.path != deep + name || include.conversion.attempts != 1)
        return 8;
    }
    return i == kMissingIncludes ? 0 : 9;
  });
  ASSERT_TRUE(end.exited) << "the child was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << "3: no limit, 4: not converted, 5: not one line per include, "
                            "6: lines out of order, 7: wrong counts, 8: a wrong report, "
                            "9: reports missing, 2: an exception (out of memory)";
  EXPECT_EQ(test::readFile(out), kMark + "A\r\nB\r\n");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, TheToolNamesAFewOfAHundredThousandMissingIncludesAndCountsTheRest) {
  generateMissingIncludes(dir.file("main.a2l"));
  const std::string main = dir.file("main.a2l");
  const std::string out = dir.file("out.a2l");
  const std::string report = dir.file("report.json");
  const std::string messages = dir.file("messages.txt");
  const test::ChildEnd end = test::runInChild([&] {
    const rlimit limit{kSmallAddressSpace, kSmallAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    std::FILE* err = std::freopen(messages.c_str(), "w", stderr);
    if (err == nullptr) return 4;
    ::execl(RAVELKIN_TOOL, RAVELKIN_TOOL, "a2l", "--code-pages", "utf-8", "--report-file",
            report.c_str(), main.c_str(), out.c_str(), static_cast<char*>(nullptr));
    return 5;
  });
  ASSERT_TRUE(end.exited) << "the tool was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << test::readFile(messages);
  EXPECT_EQ(test::readFile(out), kMark + "A\r\nB\r\n");
  const std::string said = test::readFile(messages);
  EXPECT_NE(said.find("dropped include " + dir.file("missing-include-0000009.a2l")),
            std::string::npos);
  EXPECT_EQ(said.find("missing-include-0000010.a2l"), std::string::npos);
  EXPECT_NE(said.find("100000 include(s) could not be read and were dropped (99990 more"),
            std::string::npos)
      << said;
  const std::string json = test::readFile(report);
  EXPECT_LT(json.size(), std::size_t{1} << 20);
  EXPECT_NE(json.find("\"includes_dropped\":100000,"), std::string::npos);
  EXPECT_NE(json.find("\"includes_unlisted\":99000"), std::string::npos);
  EXPECT_NE(json.find("\"diagnostics_unlisted\":99000"), std::string::npos);
  EXPECT_NE(json.find("\"ok\":true"), std::string::npos);
}

// A million missing includes, each tried with every code page of the table (13 million
// diagnostic lines), in the address space of a hundred thousand: a missing include costs its
// lines, not its attempts' buffers.
constexpr std::uint64_t kMillionIncludes = 1000000;

TEST_F(BoundedMemory, AMillionMissingIncludesWithEveryCodePageTakeNoMoreThanTheBudget) {
  const std::string deep = dir.file("a-directory-with-a-longer-name/");
  test::fs::create_directories(deep);
  const std::string main = deep + "main.a2l";
  const std::string out = deep + "out.a2l";
  generateMissingIncludes(main, kMillionIncludes);
  const test::ChildEnd end = test::runInChild([&] {
    const rlimit limit{kSmallAddressSpace, kSmallAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    CountingDiagnostics lines;
    A2LReport report;
    if (!ConvertToUtf8_A2L(main, main, out, {lines, platform::realSysCalls()}, &report)) return 4;
    if (lines.count() != 13 * kMillionIncludes) return 5;
    if (lines.first() != "FileOpenError: cannot open \"" + deep +
                             "missing-include-0000000.a2l\": No such file or directory" ||
        lines.last() != "FileOpenError: cannot open \"" + deep +
                            "missing-include-0999999.a2l\": No such file or directory")
      return 6;
    if (report.includes.size() != kMillionIncludes ||
        report.includes.dropped() != kMillionIncludes || report.includes.lost() != 0)
      return 7;
    std::uint64_t i = 0;
    for (const IncludeReport& include : report.includes) {
      char name[64];
      std::snprintf(name, sizeof name, "missing-include-%07llu.a2l",
                    static_cast<unsigned long long>(i++));
      if (include.merged || include.lost || include.path != deep + name ||
          include.conversion.attempts != 13)
        return 8;
    }
    return i == kMillionIncludes ? 0 : 9;
  });
  ASSERT_TRUE(end.exited) << "the child was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << "3: no limit, 4: not converted, 5: not 13 lines per include, "
                            "6: wrong first or last line, 7: wrong counts, 8: a wrong report, "
                            "9: reports missing, 2: an exception (out of memory)";
  EXPECT_EQ(test::readFile(out), kMark + "A\r\nB\r\n");
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, TheToolConvertsAFileWithAMillionMissingIncludesInASmallAddressSpace) {
  const std::string main = dir.file("main.a2l");
  const std::string out = dir.file("out.a2l");
  const std::string report = dir.file("report.json");
  const std::string messages = dir.file("messages.txt");
  generateMissingIncludes(main, kMillionIncludes);
  const test::ChildEnd end = test::runInChild([&] {
    const rlimit limit{kSmallAddressSpace, kSmallAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    std::FILE* err = std::freopen(messages.c_str(), "w", stderr);
    if (err == nullptr) return 4;
    ::execl(RAVELKIN_TOOL, RAVELKIN_TOOL, "a2l", "--report-file", report.c_str(), main.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
    return 5;
  });
  ASSERT_TRUE(end.exited) << "the tool was killed by signal " << end.signal;
  ASSERT_EQ(end.code, 0) << test::readFile(messages);
  EXPECT_EQ(test::readFile(out), kMark + "A\r\nB\r\n");
  const std::string said = test::readFile(messages);
  EXPECT_NE(said.find("1000000 include(s) could not be read and were dropped (999990 more"),
            std::string::npos)
      << said;
  const std::string json = test::readFile(report);
  EXPECT_LT(json.size(), std::size_t{1} << 20);
  EXPECT_NE(json.find("\"includes_dropped\":1000000,"), std::string::npos);
  EXPECT_NE(json.find("\"includes_unlisted\":999000"), std::string::npos);
  EXPECT_NE(json.find("\"diagnostics_unlisted\":12999000"), std::string::npos);
  EXPECT_NE(json.find("\"ok\":true"), std::string::npos);
  EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(BoundedMemory, AnIncludeIsMergedWhenTmpdirIsMissing) {
  // Its text waits beside the target instead, and nothing is left there.
  test::writeFile(dir.file("inc.a2l"), "INC\n");
  test::writeFile(dir.file("main.a2l"), "A\n/include \"inc.a2l\"\nB\n");
  const test::ScopedTmpDir missing{dir.file("missing")};
  ASSERT_TRUE(convertInLimitedChild(dir.file("main.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(test::readFile(dir.file("out.a2l")), kMark + "A\r\nINC\r\nB\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"inc.a2l", "main.a2l", "out.a2l"}));
}

TEST_F(BoundedMemory, AnIncludeOfTheTargetIsMergedWhenTmpdirIsMissing) {
  // The first stage's text it gets waits beside the target, and so does its own conversion.
  test::writeFile(dir.file("main.a2l"), "A\n/include \"out.a2l\"\nB\n");
  const test::ScopedTmpDir missing{dir.file("missing")};
  ASSERT_TRUE(convertInLimitedChild(dir.file("main.a2l"), dir.file("out.a2l")));
  EXPECT_EQ(test::readFile(dir.file("out.a2l")),
            kMark + "A\r\nA\r\n/include \"out.a2l\"\r\nB\r\nB\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"main.a2l", "out.a2l"}));
}

// Runs the tool on `main` with at most `limit` file descriptors (the standard three among them,
// every other one closed), its standard output and error into files.
test::ChildEnd toolWithDescriptors(rlim_t limit, const std::vector<std::string>& arguments,
                                   const std::string& out, const std::string& err) {
  return test::runInChild([&] {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) return 3;
    if (std::freopen(err.c_str(), "w", stderr) == nullptr) return 3;
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    const rlimit l{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return 3;
    std::vector<char*> argv{const_cast<char*>(RAVELKIN_TOOL)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RAVELKIN_TOOL, argv.data());
    return 4;
  });
}

TEST(IncludeRoom, TheToolNeverDropsAnIncludeThatIsThereForWantOfFileDescriptors) {
  // However few descriptors the tool has, an include that is there is merged or the run fails:
  // never exit 0 without it. Where the include alone finds none (the main file and the target
  // did), it is lost for want of room: exit 1, "ok":false, the target written without it.
#ifdef RAVELKIN_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (UBSan's check of a "
                  "virtual call probes memory through a pipe, and fails without one)";
#endif
  test::TempDir dir;
  test::writeFile(dir.file("inc.a2l"), "INC\n");
  test::writeFile(dir.file("main.a2l"), "A\n/include \"inc.a2l\"\nB\n");
  const std::string out = dir.file("out.a2l");
  bool lost = false;
  bool merged = false;
  for (rlim_t limit = 4; limit <= 32 && !merged; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " file descriptors");
    ::unlink(out.c_str());
    const test::ChildEnd end =
        toolWithDescriptors(limit, {"a2l", "--report", "json", dir.file("main.a2l"), out},
                            dir.file("json"), dir.file("said"));
    ASSERT_TRUE(end.exited) << "the tool was killed by signal " << end.signal;
    ASSERT_NE(end.code, 3);
    ASSERT_NE(end.code, 4);
    const std::string json = test::readFile(dir.file("json"));
    const std::string said = test::readFile(dir.file("said"));
    const std::string written = test::exists(out) ? test::readFile(out) : std::string();
    if (end.code == 0) {
      EXPECT_EQ(written, kMark + "A\r\nINC\r\nB\r\n") << said;
      EXPECT_NE(json.find("\"ok\":true"), std::string::npos) << json;
      merged = true;
    } else if (json.find("\"includes_lost\":1") != std::string::npos) {
      EXPECT_EQ(end.code, 1);
      EXPECT_NE(json.find("\"ok\":false"), std::string::npos) << json;
      EXPECT_NE(json.find("\"lost\":true"), std::string::npos) << json;
      EXPECT_NE(said.find("1 include(s) left out for want of room"), std::string::npos) << said;
      EXPECT_EQ(written, kMark + "A\r\nB\r\n");
      lost = true;
    } else {
      // Too few for the main file or the target: a failure all the same.
      EXPECT_EQ(end.code, 1) << said;
    }
  }
  EXPECT_TRUE(lost) << "no limit left the include alone without a descriptor";
  EXPECT_TRUE(merged) << "no limit let the tool merge the include";
}

TEST(IncludeRoom, AnIncludeThatNoPlaceCanHoldIsLostForWantOfRoom) {
  // No temporary directory, no directory beside the target, two bytes of memory: the include is
  // there but left out, and its report says why, which the tool and Python count as a failure.
  test::TempDir dir;
  test::writeFile(dir.file("inc.a2l"), "INC\n");
  const test::ScopedTmpDir missing{dir.file("missing")};
  platform::SpillRoom room("", 2);
  std::string merged;
  text::StringSink sink(merged);
  test::RecordingDiagnostics lines;
  IncludeReport report;
  EXPECT_FALSE(pipeline::mergeIncludeFile(dir.file("inc.a2l"), sink,
                                          {lines, platform::realSysCalls()}, &report,
                                          CandidateCodePages, nullptr, std::size_t{1} << 20,
                                          &room));
  EXPECT_TRUE(report.lost);
  EXPECT_FALSE(report.merged);
  EXPECT_EQ(merged, "");
  ASSERT_EQ(lines.lines().size(), 13u);
  EXPECT_EQ(test::kindOf(lines.lines()[0]), "TempFileError") << lines.lines()[0];
  EXPECT_NE(lines.lines()[0].find("wait in memory"), std::string::npos) << lines.lines()[0];
  EXPECT_EQ(room.memoryLeft(), 2u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"inc.a2l"});
}

}  // namespace
}  // namespace ravelkin
