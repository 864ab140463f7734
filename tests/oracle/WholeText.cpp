#include "oracle/WholeText.hpp"

#include "convert/TextFile.hpp"
#include "oracle/Regex.hpp"
#include "oracle/TextList.hpp"
#include "platform/File.hpp"
#include "text/TextSink.hpp"

namespace ravelkin::oracle {

namespace {

constexpr RegexOptions kCleanupOptions{.notEmpty = true};

}  // namespace

bool ApplyCleanupRule(text::StringList& lines, std::string_view pattern,
                      std::string_view replacement, std::size_t* matches) {
  const Regex regex(pattern, kCleanupOptions);
  rewriteText(lines, [&](std::string& text) { regex.replaceAll(text, replacement, matches); });
  return true;
}

text::StringList loadStringList(const std::string& path, std::int32_t codePage,
                                const platform::SysCalls& sys) {
  std::string all;
  text::StringSink collect(all);
  convert::decodeFileTo(path, codePage, sys, collect);
  return fromTextForm(std::move(all));
}

void saveStringList(const text::StringList& list, const std::string& path,
                    const platform::SysCalls& sys, bool mayFlush) {
  platform::ReplacingFileWriter writer(path, sys, mayFlush);
  writer.write(convert::kUtf8Mark);
  writer.write(list.text());
  writer.commit();
}

}  // namespace ravelkin::oracle
