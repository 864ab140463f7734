// The piece: how much a file is read or written at once, and how long the pieces of text the
// stages hand each other are unless a caller says otherwise.
#pragma once

#include <cstddef>

namespace ravelkin::platform {

inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;

}  // namespace ravelkin::platform
