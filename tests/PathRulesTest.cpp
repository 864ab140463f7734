// The path rules of both flavours: base directories, names that stand on their own, joining
// with PathCombineW's results on Windows and this build's rules on POSIX, and the length limit;
// the walk that follows POSIX links, over a made-up tree.
#include "platform/PathRules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ravelkin::platform {
namespace {

constexpr PathFlavour W = PathFlavour::Windows;
constexpr PathFlavour P = PathFlavour::Posix;

struct Case {
  std::string a;
  std::string b;
  std::string expected;
};

TEST(PathRules, BaseDirectory) {
  const std::vector<Case> windows = {
      {R"(C:\proj\a2l\main.a2l)", "", R"(C:\proj\a2l\)"},
      {R"(C:\proj\a2l\)", "", R"(C:\proj\a2l\)"},
      {"main.a2l", "", R"(\)"},
      {"", "", R"(\)"},
      {R"(C:main.a2l)", "", R"(C:\)"},
      {"C:", "", R"(C:\)"},
      {R"(\\server\share\main.a2l)", "", R"(\\server\share\)"},
      {R"(rel\main.a2l)", "", R"(rel\)"},
      {"dir/main.a2l", "", R"(\)"},  // "/" is not a separator in the Windows rules
      {R"(a\b:c)", "", R"(a\b:\)"},  // the last of "\" and ":" counts
  };
  for (const auto& c : windows) EXPECT_EQ(baseDirectory(W, c.a), c.expected) << c.a;

  const std::vector<Case> posix = {
      {"/proj/a2l/main.a2l", "", "/proj/a2l/"},
      {"/proj/a2l/", "", "/proj/a2l/"},
      {"/main.a2l", "", "/"},
      {"main.a2l", "", "/"},
      {"", "", "/"},
      {"rel/main.a2l", "", "rel/"},
      {R"(C:\proj\main.a2l)", "", "/"},  // a "\" in a POSIX base file is an ordinary character
  };
  for (const auto& c : posix) EXPECT_EQ(baseDirectory(P, c.a), c.expected) << c.a;
}

TEST(PathRules, CarriesDrive) {
  const std::vector<std::pair<std::string, bool>> windows = {
      {R"(C:\data\sub.a2l)", true}, {"C:sub.a2l", true},       {"a:", true},
      {R"(\\server\x)", true},      {R"(\sub.a2l)", false},    {"sub.a2l", false},
      {"", false},                  {":", false},              {"ab:c", false},
      {"//server/x", false},        {R"(..\sub.a2l)", false},
  };
  for (const auto& [name, expected] : windows) EXPECT_EQ(carriesDrive(W, name), expected) << name;

  const std::vector<std::pair<std::string, bool>> posix = {
      {"/data/sub.a2l", true}, {"//server/x", true}, {R"(C:\data\sub.a2l)", false},
      {"sub.a2l", false},      {"", false},          {R"(\sub.a2l)", false},
  };
  for (const auto& [name, expected] : posix) EXPECT_EQ(carriesDrive(P, name), expected) << name;
}

TEST(PathRules, CombineWindows) {
  const std::vector<Case> cases = {
      // The shell's own results.
      {R"(C:\proj\a2l\)", R"(..\common\sub.a2l)", R"(C:\proj\common\sub.a2l)"},
      {R"(C:\proj\a2l\)", R"(\sub.a2l)", R"(C:\sub.a2l)"},
      {R"(C:\proj\a2l\)", "", R"(C:\proj\a2l\)"},
      {R"(\)", "sub.a2l", R"(\sub.a2l)"},
      {R"(C:\a\b)", R"(c\..\..\..\d)", R"(C:\d)"},
      {R"(proj\a2l)", R"(..\..\..\sub.a2l)", R"(..\sub.a2l)"},
      {"", "", R"(\)"},
      // Network shares: the share is the root and cannot be climbed over.
      {R"(\\server\share\x)", R"(..\..\y)", R"(\\server\share\y)"},
      {R"(\\server\share\x\y)", R"(\z)", R"(\\server\share\z)"},
      {R"(\\server\share)", "y", R"(\\server\share\y)"},
      // Drives: never above the root; a drive-relative directory keeps its form.
      {R"(C:\)", R"(..\..\x)", R"(C:\x)"},
      {R"(C:\a)", "..", R"(C:\)"},
      {R"(C:\a\b)", R"(..)", R"(C:\a)"},
      {"C:", "x", R"(C:\x)"},
      {"C:a", R"(..\b)", "C:b"},
      {"C:a", R"(\b)", R"(C:\b)"},
      {R"(C:\a)", R"(D:\x\..\y)", R"(D:\y)"},  // a name with a drive replaces the directory
      {R"(C:\a)", R"(\\srv\sh\..\x)", R"(\\srv\sh\x)"},
      // "." segments, repeated and trailing separators.
      {R"(C:\a\.\b)", R"(.\c)", R"(C:\a\b\c)"},
      {R"(C:\a\\b\\)", R"(c\\\d)", R"(C:\a\b\c\d)"},
      {R"(C:\a\b\)", R"(c\)", R"(C:\a\b\c\)"},
      {R"(C:\a\b\)", R"(.)", R"(C:\a\b)"},
      {R"(C:\a\b\)", R"(..\)", R"(C:\a\)"},
      {R"(C:\a\...\b)", "", R"(C:\a\...\b)"},  // only "." and ".." are special
      // Relative directories stay relative; a ".." that finds nothing left to remove stays.
      {"proj", "x", R"(proj\x)"},
      {R"(proj\a2l)", R"(..\x)", R"(proj\x)"},
      {"proj", R"(..\x)", "x"},
      {"proj", R"(..\..\x)", R"(..\x)"},
      {R"(..\base\)", "inc.a2l", R"(..\base\inc.a2l)"},
      {R"(..\..\a\)", R"(..\..\x)", R"(..\..\..\x)"},
      {R"(proj\a2l)", R"(\x)", R"(\x)"},
      {"", "sub.a2l", R"(\sub.a2l)"},  // an empty directory is the root
      {"", ".", R"(\)"},
      {"a", "..", R"(\)"},
      // "/" is an ordinary character for the Windows rules.
      {R"(C:\a)", "b/../c", R"(C:\a\b/../c)"},
      // Only a character before the ":" makes a drive.
      {"..", R"(:x\y)", R"(..\:x\y)"},
      {"..", ":", R"(..\:)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(combinePath(W, c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";
}

TEST(PathRules, CombinePosix) {
  const std::vector<Case> cases = {
      {"/proj/a2l/", R"(..\common\sub.a2l)", "/proj/common/sub.a2l"},
      {"/proj/a2l/", "../common/sub.a2l", "/proj/common/sub.a2l"},
      {"/proj/a2l/", R"(\sub.a2l)", "/sub.a2l"},
      {"/proj/a2l/", "", "/proj/a2l/"},
      {"/", "sub.a2l", "/sub.a2l"},
      {"/a/b", "c/../../../d", "/d"},
      {"proj/a2l", "../../../sub.a2l", "../sub.a2l"},
      {"rel/", "../../x", "../x"},
      {"../base/", "inc.a2l", "../base/inc.a2l"},
      {"../base/", R"(..\..\x)", "../../x"},
      {"proj/a2l", "../x", "proj/x"},
      {"", "", "/"},
      {"", "x", "/x"},
      {"/a/./b//c/", "./d", "/a/b/c/d"},
      {"//a", "b", "/a/b"},
      {"/a/b/", "..", "/a"},
      {"/a", "/abs/../x", "/x"},
      {"/a", R"(\\server\share\x)", "/server/share/x"},
      {R"(/x/y\z/)", "w", R"(/x/y\z/w)"},               // "\" in a directory is literal
      {"/base/", R"(C:\data\sub.a2l)", "/base/C:/data/sub.a2l"},  // no drives on POSIX
  };
  for (const auto& c : cases)
    EXPECT_EQ(combinePath(P, c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";
}

TEST(PathRules, CombineGivesEmptyWhenTheJoinedPathDoesNotFit) {
  const std::string dir = R"(C:\)" + std::string(250, 'a') + R"(\)";  // 254 units
  EXPECT_EQ(combinePath(W, dir, "12345").size(), 259u);  // 259 + terminator fits
  EXPECT_EQ(combinePath(W, dir, "123456"), "");
  EXPECT_EQ(combinePath(W, dir + "b", "12345"), "");  // the separator between counts
  // The joined path counts, before ".." shortens it, as for PathCombineW.
  const std::string shorter = R"(C:\)" + std::string(245, 'a') + R"(\)";  // 249 units
  EXPECT_EQ(combinePath(W, shorter, R"(..\..\x)"), R"(C:\x)");          // 256 joined
  EXPECT_EQ(combinePath(W, shorter, R"(..\..\..\..\x)"), "");         // 262 joined
  // An empty name: the directory itself must fit.
  EXPECT_EQ(combinePath(W, std::string(259, 'a'), ""), std::string(259, 'a'));
  EXPECT_EQ(combinePath(W, std::string(260, 'a'), ""), "");
  // A name with a drive replaces the directory, and it must fit too.
  EXPECT_EQ(combinePath(W, "C:", R"(D:\)" + std::string(300, 'x')), "");

  // Windows counts UTF-16 code units: "é" is one, a character outside the BMP two.
  const std::string e = "\xC3\xA9";
  const std::string clef = "\xF0\x9D\x84\x9E";
  std::string accented = R"(C:\)";
  for (int i = 0; i < 256; ++i) accented += e;  // 259 units, 515 bytes
  EXPECT_EQ(combinePath(W, accented, ""), accented);
  EXPECT_EQ(combinePath(W, accented, "x"), "");
  EXPECT_EQ(pathLength(W, clef + e + "a"), 4u);
  EXPECT_EQ(combinePath(P, accented, "", 600), accented);
  EXPECT_EQ(combinePath(P, accented, "", 515), "");  // POSIX counts bytes

  // POSIX: PATH_MAX including the terminator.
  std::string posixDir(4091, 'd');  // "/ddd.../", 4091 bytes
  posixDir.front() = '/';
  posixDir.back() = '/';
  EXPECT_EQ(combinePath(P, posixDir, "1234").size(), 4095u);
  EXPECT_EQ(combinePath(P, posixDir, "12345"), "");
}

TEST(PathRules, ResolveIncludePath) {
  const std::vector<Case> windows = {
      {R"(C:\data\sub.a2l)", R"(C:\proj\a2l\)", R"(C:\data\sub.a2l)"},
      {R"(\\server\share\sub.a2l)", R"(C:\proj\a2l\)", R"(\\server\share\sub.a2l)"},
      {R"(C:\data\..\sub.a2l)", R"(C:\proj\)", R"(C:\data\..\sub.a2l)"},  // unchanged
      {R"(..\common\sub.a2l)", R"(C:\proj\a2l\)", R"(C:\proj\common\sub.a2l)"},
      {R"(\sub.a2l)", R"(D:\proj\a2l\)", R"(D:\sub.a2l)"},
      {"", R"(C:\proj\a2l\)", R"(C:\proj\a2l\)"},
      {"sub.a2l", R"(\)", R"(\sub.a2l)"},  // a bare base file resolves from the root
      {std::string(300, 'x'), R"(C:\)", ""},
  };
  for (const auto& c : windows)
    EXPECT_EQ(resolveIncludePath(W, c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";

  const std::vector<Case> posix = {
      {"/data/sub.a2l", "/proj/a2l/", "/data/sub.a2l"},
      {"/data/../sub.a2l", "/proj/a2l/", "/data/../sub.a2l"},  // unchanged
      {R"(/data\sub.a2l)", "/proj/a2l/", "/data/sub.a2l"},
      {R"(\\server\share\sub.a2l)", "/proj/a2l/", "//server/share/sub.a2l"},
      {R"(\sub.a2l)", "/proj/a2l/", "/sub.a2l"},
      {R"(..\common\sub.a2l)", "/proj/a2l/", "/proj/common/sub.a2l"},
      {R"(C:\data\sub.a2l)", "/proj/", "/proj/C:/data/sub.a2l"},
      {"", "/proj/a2l/", "/proj/a2l/"},
      {"sub.a2l", "/", "/sub.a2l"},
      {std::string(5000, 'x'), "/", ""},
  };
  for (const auto& c : posix)
    EXPECT_EQ(resolveIncludePath(P, c.a, c.b), c.expected) << "(" << c.a << ", " << c.b << ")";

  EXPECT_EQ(kNativeFlavour, P);
  EXPECT_EQ(nativeResolveIncludePath(R"(..\b\c)", nativeBaseDirectory("/x/a/main.a2l")), "/x/b/c");
}

// Over random paths made of the characters that matter: a result is empty or fits the limit,
// carries no "." or ".." segment and no doubled separator after its root, and joining it with an
// empty name gives it back unchanged (it is already canonical).
TEST(PathRules, CombinedPathsAreCanonicalAndFit) {
  const std::vector<std::string> pieces = {"a", "bc", ".", "..", "\\", "/", "C:", ":", "\\\\",
                                           "\xC3\xA9"};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  const auto randomPath = [&] {
    std::string s;
    for (int n = length(random); n > 0; --n) s += pieces[pick(random)];
    return s;
  };
  for (const PathFlavour flavour : {W, P}) {
    const std::string sep(1, pathSeparator(flavour));
    for (int i = 0; i < 20000; ++i) {
      const std::string dir = randomPath();
      const std::string name = randomPath();
      const std::size_t limit = 1 + static_cast<std::size_t>(i % 24);
      const std::string result = combinePath(flavour, dir, name, limit);
      SCOPED_TRACE("(" + dir + ", " + name + ") -> " + result);
      if (result.empty()) continue;
      ASSERT_LT(pathLength(flavour, result), limit);
      // A ":" inside a segment can read as a drive once the segments before it are gone
      // ("a\..\C:..\b" gives "C:..\b"); Windows names cannot hold one, so such results are
      // not joined again.
      const bool driveRoot = result.size() >= 3 && result[1] == ':' && result[2] == '\\';
      if (flavour == P || result.find(':', driveRoot ? 3 : 0) == std::string::npos) {
        ASSERT_EQ(combinePath(flavour, result, "", limit), result);
      }
      // Past the root (a network root is kept as written), no segment is "." or ".." and no
      // separator is doubled.
      if (flavour == W && result.rfind("\\\\", 0) == 0) continue;
      // A relative result may start with ".." segments, and only with them.
      std::string_view rest = result;
      while (rest.substr(0, 3) == ".." + sep) rest.remove_prefix(3);
      if (rest == "..") rest = {};
      const std::string framed = sep + std::string(rest) + sep;
      ASSERT_EQ(framed.find(sep + "." + sep), std::string::npos);
      ASSERT_EQ(framed.find(sep + ".." + sep), std::string::npos);
      ASSERT_EQ(result.find(sep + sep), std::string::npos);
    }
  }
}

// ----- following links -------------------------------------------------------------------------

constexpr std::uint64_t kRoot = 0;
constexpr std::uint64_t kCaller = 1000;
constexpr std::uint64_t kOther = 65534;

// A file system in memory, its current directory /home/u. It records what the walk asks and
// whether it ever asked through a link (a name on the way that is not a directory).
class Tree final : public WalkedFileSystem {
 public:
  void dir(const std::string& path, std::uint64_t owner, bool shared = false) {
    add(path, {WalkEntry::Kind::Directory, owner, shared, {}});
  }
  void file(const std::string& path, std::uint64_t owner) {
    add(path, {WalkEntry::Kind::Other, owner, false, {}});
  }
  void link(const std::string& path, const std::string& text, std::uint64_t owner) {
    add(path, {WalkEntry::Kind::Link, owner, false, text});
  }

  WalkEntry look(const std::string& path) const override {
    asked.push_back(path);
    const std::string absolute = combinePath(PathFlavour::Posix, "/home/u", path);
    for (std::size_t slash = absolute.find('/', 1); slash != std::string::npos;
         slash = absolute.find('/', slash + 1)) {
      const auto on = nodes_.find(absolute.substr(0, slash));
      if (on == nodes_.end() || on->second.kind != WalkEntry::Kind::Directory)
        throughLinks.push_back(path);
    }
    const auto it = nodes_.find(absolute);
    return it == nodes_.end() ? WalkEntry{} : it->second;
  }

  mutable std::vector<std::string> asked;
  mutable std::vector<std::string> throughLinks;

 private:
  void add(const std::string& path, WalkEntry entry) {
    entry.node = ++lastNode_;
    nodes_[path] = std::move(entry);
  }
  std::map<std::string, WalkEntry> nodes_;
  std::uint64_t lastNode_ = 0;
};

Tree sampleTree() {
  Tree t;
  t.dir("/", kRoot);
  t.dir("/home", kRoot);
  t.dir("/home/u", kCaller);
  t.dir("/secret", kRoot);
  t.file("/secret/f", kRoot);
  t.dir("/tmp", kRoot, true);  // sticky, writable by everyone
  t.link("/tmp/dlink", "/secret", kOther);
  t.link("/tmp/mine", "/secret", kCaller);
  t.link("/tmp/roots", "/secret", kRoot);
  t.dir("/tmp/box", kOther);  // another user's, but not shared
  t.link("/tmp/box/l", "/secret/f", kCaller);
  t.link("/home/u/via", "/tmp/dlink/f", kCaller);
  t.link("/home/u/rel", "../../secret", kCaller);
  // 30 directory links, then 15 file links to a name behind them.
  t.dir("/c", kCaller);
  t.dir("/c/real", kCaller);
  t.file("/c/real/f", kCaller);
  const auto numbered = [](const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
  };
  for (int i = 1; i <= 30; ++i)
    t.link(numbered("/c/d", i), i == 30 ? "real" : numbered("d", i + 1), kCaller);
  for (int i = 1; i <= 15; ++i)
    t.link(numbered("/c/f", i), i == 15 ? "d1/f" : numbered("f", i + 1), kCaller);
  t.link("/c/loop1", "loop2", kCaller);
  t.link("/c/loop2", "/c/loop1", kCaller);
  t.dir("/dev", kRoot);
  t.link("/dev/stdout", "/proc/self/fd/1", kRoot);
  return t;
}

TEST(LinkWalk, FollowsEveryLinkOnTheWayWithOneBudgetAndRefusesPlantedOnes) {
  using O = Walked::Outcome;
  using K = WalkEntry::Kind;
  struct WalkCase {
    const char* what;
    std::string path;
    std::uint64_t follower;
    O outcome;
    std::string expected;  // the path walked to, or the link refused or counted one too many
    K last = K::Missing;
  };
  const std::vector<WalkCase> cases = {
      {"no link", "/secret//./f", kCaller, O::Resolved, "/secret/f", K::Other},
      {"a directory link planted in a shared directory", "/tmp/dlink/f", kCaller, O::PlantedLink,
       "/tmp/dlink"},
      {"... and for root as well", "/tmp/dlink/f", kRoot, O::PlantedLink, "/tmp/dlink"},
      {"... as the last name", "/tmp/dlink", kCaller, O::PlantedLink, "/tmp/dlink"},
      {"... reached through the text of another link", "via", kCaller, O::PlantedLink,
       "/tmp/dlink"},
      {"the follower's own link there", "/tmp/mine/f", kCaller, O::Resolved, "/secret/f",
       K::Other},
      {"the caller's link followed by someone else", "/tmp/mine/f", kRoot, O::PlantedLink,
       "/tmp/mine"},
      {"a link of the shared directory's owner", "/tmp/roots/f", kCaller, O::Resolved,
       "/secret/f", K::Other},
      {"a link in a directory that is not shared", "/tmp/box/l", kRoot, O::Resolved, "/secret/f",
       K::Other},
      {"a relative link text, from the link's directory", "rel/f", kCaller, O::Resolved,
       "../../secret/f", K::Other},
      {"\"..\" after a link leaves where the link led", "/tmp/roots/../home", kCaller,
       O::Resolved, "/home", K::Directory},
      {"30 directory links", "/c/d1/f", kCaller, O::Resolved, "/c/real/f", K::Other},
      {"10 file links and 30 directory links: 40", "/c/f6", kCaller, O::Resolved, "/c/real/f",
       K::Other},
      {"15 file links and 30 directory links: 45", "/c/f1", kCaller, O::TooManyLinks, "/c/d26"},
      {"a loop", "/c/loop1", kCaller, O::TooManyLinks, "/c/loop1"},
      {"a missing name: the rest as it is", "/nowhere/../secret/f", kCaller, O::Resolved,
       "/nowhere/../secret/f"},
      {"a new name in a directory", "/tmp/roots/new", kCaller, O::Resolved, "/secret/new"},
      {"a file as a directory", "/secret/f/x", kCaller, O::Resolved, "/secret/f/x"},
      {"a file with a separator after it", "/tmp/roots/f/", kCaller, O::Resolved, "/secret/f/"},
      {"relative, above the current directory", "../u/./", kCaller, O::Resolved, "../u",
       K::Directory},
      {"the current directory", ".", kCaller, O::Resolved, ".", K::Directory},
      {"the empty path", "", kCaller, O::Resolved, ""},
      {"the name of an open file", "/proc/self/fd/3", kCaller, O::OpenFile, "/proc/self/fd/3"},
      {"a link to one", "/dev/stdout", kCaller, O::OpenFile, "/proc/self/fd/1"},
      {"/dev/fd", "/dev/fd/4", kCaller, O::OpenFile, "/dev/fd/4"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": \"" + c.path + "\"");
    const Tree tree = sampleTree();
    const Walked walked = walkLinks(c.path, c.follower, tree);
    EXPECT_EQ(walked.outcome, c.outcome);
    EXPECT_EQ(walked.path, c.expected);
    if (c.outcome == O::Resolved) {
      EXPECT_EQ(walked.last.kind, c.last);
    }
    EXPECT_EQ(tree.throughLinks, std::vector<std::string>{}) << "asked through a link";
    for (const std::string& asked : tree.asked) EXPECT_NE(asked.rfind("/proc", 0), 0u) << asked;
  }
}

TEST(LinkWalk, ARefusalNamesTheLinkItsOwnerAndItsDirectory) {
  const Tree tree = sampleTree();
  const Walked walked = walkLinks("via", kCaller, tree);
  ASSERT_EQ(walked.outcome, Walked::Outcome::PlantedLink);
  EXPECT_EQ(walked.path, "/tmp/dlink");
  EXPECT_EQ(walked.linkOwner, kOther);
  EXPECT_EQ(walked.directory, "/tmp");
  EXPECT_EQ(walked.directoryOwner, kRoot);
}

}  // namespace
}  // namespace ravelkin::platform
