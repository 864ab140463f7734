// The decoders of each code page family; Codecs.cpp chooses among them by code page.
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

}  // namespace ravelkin::codecs
