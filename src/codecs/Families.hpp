// The decoders of each code page family; the registry (Registry.hpp) names them for their code
// pages.
#pragma once

#include <memory>

#include "codecs/Decoder.hpp"

namespace ravelkin::codecs {

std::unique_ptr<codecs::Decoder> makeGb18030Decoder();    // 54936
std::unique_ptr<codecs::Decoder> makeEucCnDecoder();      // 51936
std::unique_ptr<codecs::Decoder> makeEucKrDecoder();      // 51949
std::unique_ptr<codecs::Decoder> makeEucJpDecoder();      // 51932
std::unique_ptr<codecs::Decoder> makeEucTwDecoder();      // 51950
std::unique_ptr<codecs::Decoder> makeUtf7Decoder();       // 65000
std::unique_ptr<codecs::Decoder> makeIso2022CnDecoder();  // 50227
std::unique_ptr<codecs::Decoder> makeCp932Decoder();      // Shift_JIS, Windows' variant
std::unique_ptr<codecs::Decoder> makeCp936Decoder();      // GBK, Windows' variant
std::unique_ptr<codecs::Decoder> makeCp949Decoder();      // Unified Hangul Code
std::unique_ptr<codecs::Decoder> makeCp950Decoder();      // Big5, Windows' variant
std::unique_ptr<codecs::Decoder> makeUtf8Decoder();       // 65001, strict
std::unique_ptr<codecs::Decoder> makeUtf32LeDecoder();    // 12000
std::unique_ptr<codecs::Decoder> makeUtf32BeDecoder();    // 12001
std::unique_ptr<codecs::Decoder> makeUtf16LeDecoder();    // 1200
std::unique_ptr<codecs::Decoder> makeUtf16BeDecoder();    // 1201

}  // namespace ravelkin::codecs
