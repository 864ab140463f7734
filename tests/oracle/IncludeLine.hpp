// An include line read on its own, as the tests check the include stage and the path rules
// against it: whether a line is one, and the path its name stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/IncludeStage.hpp"
#include "platform/PathRules.hpp"

namespace ravelkin::oracle {

// A name that carries a drive (or, on POSIX, is absolute) unchanged, else the name joined to
// `baseDirectory`, by this platform's path rules.
inline std::string ResolveIncludePath(std::string_view name, std::string_view baseDirectory) {
  return platform::nativeResolveIncludePath(name, baseDirectory);
}

// If `line` is an include line ("/include" in any letter case, followed later on the line by a
// name in double quotes), the name resolved against the directory of `baseFile`; else nothing.
inline std::optional<std::string> ParseIncludeLine(std::string_view line,
                                                   std::string_view baseFile) {
  const std::optional<std::string_view> name = pipeline::includeNameOf(line);
  if (!name) return std::nullopt;
  return ResolveIncludePath(*name, platform::nativeBaseDirectory(baseFile));
}

}  // namespace ravelkin::oracle
