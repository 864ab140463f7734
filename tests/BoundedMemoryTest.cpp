// Conversions of files larger than the address space a child process is allowed: a 1 GB A2L
// file, a 1 GB file whose first line opens an A2ML block that never ends and a 1 GB line without
// a break, each converted under RLIMIT_AS. The expected target is never held either: it is built
// from the cleaned text of the pieces the input repeats and compared by a hash computed while the
// target is read. Under the same limit: an include line with a name of 300 MB, and an A2ML block
// longer than the clean-up holds in memory while TMPDIR names no directory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/SysCalls.hpp"
#include "Support.hpp"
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
  text::StringList lines = text::StringList::fromTextForm(std::move(textForm));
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

}  // namespace
}  // namespace ravelkin
