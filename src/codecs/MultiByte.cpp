/*
 * Turns a code page number into a new decoder, owned by the caller, through its family's factory.
 */
#include "codecs/MultiByte.hpp"

#include "codecs/Families.hpp"

namespace ravelkin::codecs {

std::unique_ptr<Decoder> makeMultiByteDecoder(std::int32_t codePage) {
  switch (codePage) {
    case 54936:
      return makeGb18030Decoder();
    // Not interchangeable with 54936: byte 81 starts a character there but is ill-formed here.
    case 51936:
      return makeEucCnDecoder();
    case 51949:
      return makeEucKrDecoder();
    case 51932:
      return makeEucJpDecoder();
    case 51950:
      return makeEucTwDecoder();
    case 65000:
      return makeUtf7Decoder();
    case 50227:
      return makeIso2022CnDecoder();
    // An unlisted number throws nothing, so callers must test for null.
    default:
      return nullptr;
  }
}

}  // namespace ravelkin::codecs
