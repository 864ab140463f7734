/*
 * Picks a decoder by code page number; a number outside the four cases gives null, not an
 * exception, so callers must check.
 */
#include "codecs/Codecs.hpp"

#include "codecs/Families.hpp"

namespace ravelkin::codecs {

std::unique_ptr<platform::Decoder> makeDecoder(std::int32_t codePage) {
  switch (codePage) {
    case 54936:
      return makeGb18030Decoder();
    case 51936:
      return makeEucCnDecoder();
    case 65000:
      return makeUtf7Decoder();
    case 50227:
      return makeIso2022CnDecoder();
    default:
      return nullptr;
  }
}

}  // namespace ravelkin::codecs
