#include "platform/TextFile.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "platform/Encoding.hpp"
#include "platform/Error.hpp"
#include "platform/File.hpp"

namespace ravelkin::platform {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Builds a text form from decoded UTF-8 pieces: every CR LF, lone CR and lone LF becomes CR LF,
// and a last line without a break gains one. A CR at the end of one piece may be the first half
// of a CR LF whose LF starts the next.
class TextFormBuilder {
 public:
  explicit TextFormBuilder(std::size_t expected) { out_.reserve(expected); }

  void append(std::string_view piece) {
    if (piece.empty()) return;
    if (std::exchange(pendingCr_, false) && piece.front() == '\n') {
      piece.remove_prefix(1);
      if (piece.empty()) return;
    }
    pendingCr_ = piece.back() == '\r';
    lineOpen_ = piece.back() != '\r' && piece.back() != '\n';
    appendTextForm(piece, out_, false);
  }

  std::string finish() {
    if (lineOpen_) out_.append("\r\n");
    return std::move(out_);
  }

 private:
  std::string out_;
  bool pendingCr_ = false;  // the last piece ended with a CR, already written as a break
  bool lineOpen_ = false;   // the last piece ended inside a line
};

}  // namespace

StringList loadStringList(const std::string& path, std::int32_t codePage, const SysCalls& sys) {
  std::unique_ptr<Decoder> decoder;
  if (codePage != kDetectByMark) decoder = makeDecoder(codePage);

  FileReader reader(path, sys);
  std::string buffer(kChunk, '\0');
  std::size_t got = reader.readFull(buffer.data(), buffer.size());
  std::string_view piece(buffer.data(), got);

  if (!decoder) {
    MarkDetection detection = detectByMark(piece);
    decoder = std::move(detection.decoder);
    piece.remove_prefix(detection.markLength);
  } else if (codePage == 65001 && piece.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    piece.remove_prefix(kUtf8Mark.size());
  }
  const bool contentAfterMark = !piece.empty();

  // Decoded text is at least about as long as its bytes; a little more covers CR LF growth.
  TextFormBuilder builder(reader.sizeHint() + reader.sizeHint() / 16 + 16);
  std::string decoded;
  decoded.reserve(kChunk + kChunk / 2);
  auto decode = [&](std::string_view bytes, bool last) {
    decoded.clear();
    try {
      decoder->decode(bytes, last, decoded);
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::EncodingError) throw;
      throw Error(e.kind(), "cannot decode \"" + path + "\" as " + std::string(decoder->name()) +
                                ": " + e.what());
    }
    builder.append(decoded);
  };
  for (;;) {
    const bool last = got < buffer.size();
    decode(piece, last);
    if (last) break;
    got = reader.readFull(buffer.data(), buffer.size());
    piece = std::string_view(buffer.data(), got);
    if (got == 0) {
      decode(piece, true);
      break;
    }
  }

  std::string text = builder.finish();
  if (contentAfterMark && text.empty() && codePage != 65001)
    throw Error(ErrorKind::EncodingError,
                "cannot decode \"" + path + "\" as " + std::string(decoder->name()) +
                    ": no characters decoded");
  return StringList::fromTextForm(std::move(text));
}

void saveStringList(const StringList& list, const std::string& path, const SysCalls& sys) {
  ReplacingFileWriter writer(path, sys);
  writer.write(kUtf8Mark);
  writer.write(list.text());
  writer.commit();
}

}  // namespace ravelkin::platform
