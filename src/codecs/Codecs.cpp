#include "codecs/Codecs.hpp"

#include "codecs/Families.hpp"

namespace ravelkin::codecs {

std::unique_ptr<platform::Decoder> makeDecoder(std::int32_t codePage) {
  switch (codePage) {
    case 54936:
      return makeGb18030Decoder();
    case 51936:
      return makeEucCnDecoder();
    default:
      return nullptr;
  }
}

}  // namespace ravelkin::codecs
