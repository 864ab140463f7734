#include "text/DoubtfulDecode.hpp"

#include <algorithm>

#include "simd/Ascii.hpp"
#include "simd/Simd.hpp"

namespace ravelkin::text {

namespace {
bool isLetter(unsigned char c) {
  const unsigned lower = c | 0x20u;
  return lower >= 'a' && lower <= 'z';
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
}  // namespace

void DoubtfulGb18030Scanner::count(const Run& run, unsigned char after, Tally& tally) noexcept {
  // Real GB18030 text is well formed: a byte that starts no character is Latin-1 text's.
  bool latin = run.illFormed;
  if (!latin) {
    // Several characters in a row are Chinese text; Latin-1 letters seldom stand three in a row.
    if (run.characters != 1) {
      ++tally.chinese;
      return;
    }
    // A lone character whose second byte is ASCII is a Latin-1 letter or sign before an ASCII
    // byte ("H\xF6he", "\x85]"); a lone double-byte one is two Latin-1 letters if ASCII letters
    // stand on both sides ("a\xE7\xE3o"), Chinese if neither side is a letter, else no sign.
    const bool left = isLetter(run.before);
    const bool right = isLetter(after);
    if (run.trail != 0 || (left && right)) {
      latin = true;
    } else {
      if (!left && !right) ++tally.chinese;
      return;
    }
  }
  ++tally.latin;
  if (!tally.firstLatin) tally.firstLatin = run.start;
}

bool DoubtfulGb18030Scanner::settled(const Tally& tally) noexcept {
  constexpr std::uint64_t kRuns = 1024;  // runs seen before the verdict may be taken
  constexpr std::uint64_t kLead = 8;     // how many times as many runs the winning kind needs
  return tally.latin + tally.chinese >= kRuns &&
         (tally.latin >= kLead * tally.chinese || tally.chinese >= kLead * tally.latin);
}

void DoubtfulGb18030Scanner::feed(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  if (settled_) i = n;  // the verdict is in: the rest of the file cannot change it
  while (i < n) {
    const unsigned char c = s[i];
    switch (stage_) {
      case 0:
        if (c < 0x80) {
          if (inRun_) {
            count(run_, c, tally_);
            inRun_ = false;
            if (settled(tally_)) {
              settled_ = true;
              i = n;
              continue;
            }
          }
          // The run of ASCII: a lone byte (the most common run in text beyond ASCII) without a
          // call.
          ++i;
          if (i < n && s[i] < 0x80) i = simd::ascii::skip(s, i + 1, n);
          previous_ = s[i - 1];
          continue;
        }
        if (!inRun_) {
          inRun_ = true;
          run_ = Run{};
          run_.start = offset_ + i;
          run_.before = previous_;
        }
        run_.trail = 0;
        if (c == 0x80 || c == 0xFF) {
          run_.illFormed = true;
        } else if (i + 1 < n && s[i + 1] >= 0x40 && s[i + 1] != 0x7F && s[i + 1] != 0xFF) {
          // A whole two-byte character, the usual case, without a turn of the loop per byte.
          const unsigned char second = s[i + 1];
          ++run_.characters;
          if (second < 0x80) run_.trail = second;
          previous_ = second;
          i += 2;
          continue;
        } else {
          stage_ = 1;
        }
        break;
      case 1:  // after the first byte
        if (isDigit(c)) {
          stage_ = 2;
          break;
        }
        stage_ = 0;
        if (c < 0x40 || c == 0x7F || c == 0xFF) {
          run_.illFormed = true;
          continue;  // the byte is read again as the start of a character
        }
        ++run_.characters;
        if (c < 0x80) run_.trail = c;
        break;
      case 2:  // a four-byte character's third byte
        if (c >= 0x81 && c <= 0xFE) {
          stage_ = 3;
          break;
        }
        stage_ = 0;
        run_.illFormed = true;
        continue;
      default:  // its fourth
        stage_ = 0;
        if (!isDigit(c)) {
          run_.illFormed = true;
          continue;
        }
        ++run_.characters;
        break;
    }
    previous_ = c;
    ++i;
  }
  offset_ += n;
}

std::optional<std::uint64_t> DoubtfulGb18030Scanner::result() const {
  Tally tally = tally_;
  if (inRun_ && !settled_) {
    Run run = run_;
    if (stage_ != 0) run.illFormed = true;  // the input ends inside a character
    count(run, 0, tally);
  }
  if (!tally.firstLatin || tally.latin <= tally.chinese) return std::nullopt;
  return tally.firstLatin;
}

void LinePosition::feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const char* const lineBreak = simd::findLineBreak(p, end);
    if (lineBreak != p) {
      pendingCr_ = false;
      column_ += static_cast<std::uint64_t>(lineBreak - p);
      p = lineBreak;
      if (p == end) break;
    }
    if (*p == '\n') {
      if (!pendingCr_) ++line_;
      pendingCr_ = false;
    } else {
      ++line_;
      pendingCr_ = true;
    }
    column_ = 1;
    ++p;
  }
}

void DoubtfulGb18030Reading::Capture::gather(std::string_view piece, std::uint64_t pieceOffset) {
  // The next byte wanted, and the end of what is wanted.
  const std::uint64_t next = place.offset + (place.around.size() - place.before);
  const std::uint64_t end = place.offset + kAround;
  const std::uint64_t pieceEnd = pieceOffset + piece.size();
  if (next >= end || next < pieceOffset || next >= pieceEnd) return;
  const std::uint64_t to = std::min(end, pieceEnd);
  place.around.append(piece.substr(static_cast<std::size_t>(next - pieceOffset),
                                   static_cast<std::size_t>(to - next)));
}

// The place at `offset`, which lies in `piece`, the bytes fed next.
DoubtfulGb18030Reading::Capture DoubtfulGb18030Reading::captureAt(std::uint64_t offset,
                                                                  std::string_view piece) const {
  Capture c;
  const auto at = static_cast<std::size_t>(offset - fed_);
  LinePosition position = position_;
  position.feed(piece.substr(0, at));
  c.place.offset = offset;
  c.place.line = position.line();
  c.place.column = position.column();
  c.place.before = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kAround));
  if (at >= c.place.before) {
    c.place.around.assign(piece.substr(at - c.place.before, c.place.before));
  } else {
    // recent_ holds the last min(fed_, kAround) bytes, enough for what the piece lacks.
    c.place.around.assign(recent_, recent_.size() - (c.place.before - at), std::string::npos);
    c.place.around.append(piece.substr(0, at));
  }
  c.gather(piece, fed_);
  return c;
}

void DoubtfulGb18030Reading::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (first_) {
    first_->gather(bytes, fed_);
  } else if (const std::size_t at = simd::ascii::skip(
                 reinterpret_cast<const unsigned char*>(bytes.data()), 0, bytes.size());
             at < bytes.size()) {
    // Every byte before it is ASCII: no run has begun, and the line position is that of the
    // piece's start.
    first_ = captureAt(fed_ + at, bytes);
  }
  scanner_.feed(bytes);
  if (found_) {
    found_->gather(bytes, fed_);
  } else if (const auto first = scanner_.firstLatin()) {
    // The run ended in these bytes: it started in them, or it is the one they began in.
    if (open_ && open_->place.offset == *first) {
      found_ = std::move(open_);
      found_->gather(bytes, fed_);
    } else {
      found_ = captureAt(*first, bytes);
    }
    open_.reset();
  } else if (const auto run = scanner_.openRun()) {
    if (open_ && open_->place.offset == *run) {
      open_->gather(bytes, fed_);
    } else {
      open_ = captureAt(*run, bytes);
    }
  } else {
    open_.reset();
  }
  // What a later place needs: the line it is on, the bytes just before it.
  if (!found_ && !scanner_.settled()) {
    position_.feed(bytes);
    if (bytes.size() >= kAround) {
      recent_.assign(bytes.substr(bytes.size() - kAround));
    } else {
      recent_.append(bytes);
      if (recent_.size() > kAround) recent_.erase(0, recent_.size() - kAround);
    }
  }
  fed_ += bytes.size();
}

std::optional<DoubtfulGb18030Reading::Place> DoubtfulGb18030Reading::result() const {
  const std::optional<std::uint64_t> at = scanner_.result();
  if (!at) return std::nullopt;
  if (found_ && found_->place.offset == *at) return found_->place;
  if (open_ && open_->place.offset == *at) return open_->place;  // the run the input ends in
  return std::nullopt;
}

}  // namespace ravelkin::text
