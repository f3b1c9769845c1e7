/*
 * Turns the stored window size, maximised flag and column widths into a WindowLayout and back,
 * through one GBK section of an ini text. The text functions do the parsing and merging, and the
 * file functions only pass them bytes. Both directions take their keys from names(), so a value is
 * looked up under the key it was written with.
 */
#include "settings/window_layout.h"

#include "common/gbk.h"
#include "common/text_rules.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace tivora {
namespace {

struct Names {
  std::string section = gbkFromUtf8("窗口布局");
  std::string width = gbkFromUtf8("宽度");
  std::string height = gbkFromUtf8("高度");
  std::string maximised = gbkFromUtf8("最大化");
  // A column's key is its caption followed by this.
  std::string columnSuffix = gbkFromUtf8("列宽");
};

const Names& names() {
  // Built on the first call and kept, so the conversions to GBK run once.
  static const Names n;
  return n;
}

// A positive whole number, or 0.
int sizeFrom(const std::optional<std::string>& text) {
  // Digits only, so "-5" and "1200px" both give 0; six at most, so the largest result, 999999,
  // fits an int.
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 6) {
    return 0;
  }
  return static_cast<int>(leadingNumber(*text));
}

}  // namespace

WindowLayout windowLayoutFromText(std::string_view iniText, const std::vector<std::string>& captions) {
  const IniFile ini = IniFile::fromText(iniText);
  const Names& n = names();
  WindowLayout layout;
  layout.width = sizeFrom(ini.value(n.section, n.width));
  layout.height = sizeFrom(ini.value(n.section, n.height));
  // The size counts only as a pair: a width of 1200 with no usable height gives 0 and 0.
  if (layout.width == 0 || layout.height == 0) layout.width = layout.height = 0;
  layout.maximised = ini.read(n.section, n.maximised, "0") == "1";
  for (const std::string& caption : captions) {
    if (caption.empty()) continue;
    if (const int w = sizeFrom(ini.value(n.section, caption + n.columnSuffix)); w > 0) layout.columnWidths[caption] = w;
  }
  return layout;
}

std::string windowLayoutText(const WindowLayout& layout, std::string_view existing) {
  IniFile ini = IniFile::fromText(existing);
  const Names& n = names();
  // With no size to keep, size lines already in the text stay as they are.
  if (layout.width > 0 && layout.height > 0) {
    ini.write(n.section, n.width, formatInteger(layout.width));
    ini.write(n.section, n.height, formatInteger(layout.height));
  }
  ini.write(n.section, n.maximised, layout.maximised ? "1" : "0");
  for (const auto& [caption, width] : layout.columnWidths) {
    // A column absent from the map likewise keeps the width line it had.
    if (!caption.empty() && width > 0) ini.write(n.section, caption + n.columnSuffix, formatInteger(width));
  }
  return ini.text();
}

WindowLayout readWindowLayout(const std::string& path, const std::vector<std::string>& captions) {
  std::string bytes;
  // Anything a failed read left in the buffer must not be parsed.
  if (readWholeFile(path, bytes) != FileReadResult::Read) bytes.clear();
  return windowLayoutFromText(bytes, captions);
}

bool writeWindowLayout(const WindowLayout& layout, const std::string& path, FileError* error) {
  return rewriteIniFile(path, [&layout](std::string_view existing) { return windowLayoutText(layout, existing); },
                        error);
}

}  // namespace tivora
