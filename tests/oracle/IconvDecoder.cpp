#include "oracle/IconvDecoder.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "codecs/BufferedDecoder.hpp"
#include "platform/Error.hpp"
#include "simd/Ascii.hpp"

namespace ravelkin::oracle {

namespace {

// The start of the first block of 16 ASCII bytes that begins at or after `i` and ends by `n`
// (blocks are tried 16 bytes apart), or `n` if there is none.
std::size_t findAsciiBlock(const char* text, std::size_t i, std::size_t n) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (; n - i >= 16; i += 16) {
    if (std::all_of(s + i, s + i + 16, [](unsigned char c) { return c < 0x80; })) return i;
  }
  return n;
}

using codecs::Decoder;
using platform::ErrorKind;
using platform::systemError;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::size_t kBufferSize = std::size_t{64} << 10;
constexpr std::size_t kWindow = std::size_t{4} << 10;  // at most 3 output bytes per input byte
// No character of the supported encodings needs more bytes than this to be recognised; iconv
// reporting a longer incomplete tail would be a fault of its own, taken as an ill-formed byte.
constexpr std::size_t kMaxIncomplete = 16;
constexpr std::size_t kError = static_cast<std::size_t>(-1);

iconv_t invalidHandle() noexcept {
  return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
}

class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (valid()) ::iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const noexcept { return cd_ != invalidHandle(); }
  iconv_t get() const noexcept { return cd_; }

 private:
  iconv_t cd_;
};

class IconvDecoder final : public codecs::BufferedDecoder {
 public:
  IconvDecoder(std::int32_t codePage, std::string_view iconvName, std::string_view name,
               bool asciiTransparent)
      : cd_("UTF-8", std::string(iconvName)),
        probe_("UTF-8", std::string(iconvName)),
        name_(name),
        asciiTransparent_(asciiTransparent),
        buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {
    if (!cd_.valid()) {
      const int err = errno;
      throw systemError(ErrorKind::CodePageError,
                        "code page " + std::to_string(codePage) + " (" + std::string(name) +
                            ") is not available: iconv cannot convert from",
                        iconvName, err);
    }
  }

  std::string_view name() const noexcept override { return name_; }

 private:
  void convertPiece(std::string_view bytes, std::string& out) override {
    produce(bytes, false, out);
  }
  void convertEnd(std::string& out) override { produce({}, true, out); }

  void produce(std::string_view bytes, bool last, std::string& out) {
    if (!asciiTransparent_) {
      // A stateful encoding (UTF-7, ISO-2022-CN) may find a sequence ill-formed only bytes after
      // it began, so where a piece ends would change where the replacement goes: it is decoded
      // in one go at the end. Such files are rare and small.
      whole_.append(bytes);
      if (!last) return;
      const std::string all = std::move(whole_);
      whole_.clear();
      pending_.assign(all.data() + all.size() - convert(all.data(), all.size(), out),
                      all.data() + all.size());
      flush(out);
      return;
    }
    const std::size_t n = bytes.size();
    std::size_t j = 0;
    // An incomplete character from the previous piece: feed it the next bytes one at a time
    // until iconv has taken it (at most a few bytes), then go on in place.
    while (!pending_.empty() && j < n) {
      pending_.push_back(bytes[j++]);
      const std::size_t rest = convert(pending_.data(), pending_.size(), out);
      pending_.erase(0, pending_.size() - rest);
    }
    if (pending_.empty() && j < n) {
      const char* p = bytes.data() + j;
      const std::size_t rest =
          asciiTransparent_ ? convertWithAsciiRuns(p, n - j, out) : convert(p, n - j, out);
      pending_.assign(bytes.data() + n - rest, rest);
    }
    if (last) flush(out);
  }

  // Converts `len` bytes at `in` and returns how many bytes at the end form an incomplete
  // character (kept by the caller). A byte that starts no valid character becomes U+FFFD and is
  // skipped.
  std::size_t convert(const char* in, std::size_t len, std::string& out) {
    // iconv does not write through its input pointer; the parameter is merely not const.
    char* inp = const_cast<char*>(in);
    std::size_t left = len;
    while (left > 0) {
      // iconv sees a bounded window, so that the cost of a call (some iconv wrappers look at
      // the whole input they are given) does not grow with the input after an ill-formed byte.
      const std::size_t window = std::min(left, kWindow);
      std::size_t windowLeft = window;
      char* outp = buffer_.get();
      std::size_t room = kBufferSize;
      const std::size_t r = ::iconv(cd_.get(), &inp, &windowLeft, &outp, &room);
      const int err = errno;
      left -= window - windowLeft;
      out.append(buffer_.get(), static_cast<std::size_t>(outp - buffer_.get()));
      if (r != kError || err == E2BIG) continue;
      if (err == EINVAL && windowLeft <= kMaxIncomplete) {
        if (windowLeft < left) continue;  // the window ended before the input: widen it
        return left;
      }
      // glibc's UHC reports an unmapped pair of its KS X 1001 rows after the pair instead of at
      // it: iconv has then moved past an ill-formed sequence to a byte that starts a character,
      // or to the end. The sequence began two bytes before. (Only a stateless encoding can be
      // judged from the initial state.)
      const std::size_t taken = static_cast<std::size_t>(inp - in);
      if (asciiTransparent_ && taken >= 2 && (left == 0 || startsCharacter(inp, left))) {
        inp -= 2;
        left += 2;
      }
      out.append(kReplacement);
      ++inp;
      --left;
    }
    return 0;
  }

  // Whether the bytes at `p` (`avail` of them) begin with a character, from the initial state.
  bool startsCharacter(char* p, std::size_t avail) {
    ::iconv(probe_.get(), nullptr, nullptr, nullptr, nullptr);
    char* inp = p;
    std::size_t left = std::min<std::size_t>(avail, 4);
    char buffer[16];
    char* outp = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = ::iconv(probe_.get(), &inp, &left, &outp, &room);
    return r != kError || outp != buffer || errno == EINVAL;
  }

  // The same for an encoding in which ASCII stands for itself at character boundaries: runs of
  // ASCII are copied, and iconv sees only the stretches between them.
  std::size_t convertWithAsciiRuns(const char* p, std::size_t n, std::string& out) {
    std::size_t i = 0;  // always at a character boundary
    while (i < n) {
      const std::size_t a = simd::ascii::skip(p, i, n);
      out.append(p + i, a - i);
      if (a == n) break;
      // The stretch for iconv ends 4 bytes into the next block of 16 ASCII bytes. A character
      // that starts before the block (its trail bytes may be ASCII) ends within it, and what
      // follows is single ASCII characters, so iconv stops exactly at the stretch's end, on a
      // boundary. Without such a block the rest of the piece goes to iconv.
      const std::size_t block = findAsciiBlock(p, a + 1, n);
      if (block == n) return convert(p + a, n - a, out);
      const std::size_t end = block + 4;
      const std::size_t rest = convert(p + a, end - a, out);
      if (rest != 0) return convert(p + (end - rest), n - (end - rest), out);
      i = end;
    }
    return 0;
  }

  // End of input: an incomplete character becomes one U+FFFD, and the shift state returns to
  // the initial one.
  void flush(std::string& out) {
    if (!pending_.empty()) {
      out.append(kReplacement);
      pending_.clear();
    }
    char* outp = buffer_.get();
    std::size_t room = kBufferSize;
    ::iconv(cd_.get(), nullptr, nullptr, &outp, &room);
    out.append(buffer_.get(), static_cast<std::size_t>(outp - buffer_.get()));
  }

  IconvHandle cd_;
  IconvHandle probe_;  // for startsCharacter()
  std::string name_;
  bool asciiTransparent_;
  std::unique_ptr<char[]> buffer_;  // iconv's output, appended to the caller's string
  std::string pending_;             // an incomplete character carried to the next piece
  std::string whole_;               // a stateful encoding's input, until its last piece
};

}  // namespace

std::unique_ptr<Decoder> makeIconvDecoder(std::int32_t codePage, std::string_view iconvName,
                                          std::string_view name, bool asciiTransparent) {
  return std::make_unique<IconvDecoder>(codePage, iconvName, name, asciiTransparent);
}

}  // namespace ravelkin::oracle
