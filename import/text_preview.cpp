/*
 * Decodes at most the leading part of the bytes, measures the lines, and returns the text
 * untouched or with its long lines cut; either shortening clears `whole`.
 */
#include "import/text_preview.h"

#include <algorithm>

#include "common/gbk.h"

namespace tivora {

TextPreview previewImportText(std::string_view raw, TextEncodingChoice choice) {
  TextPreview preview;
  std::string_view head = raw;
  if (head.size() > kEditableTextBytes) {
    head = head.substr(0, kEditableTextBytes);
    preview.whole = false;
  }
  std::string decoded = decodeImportText(head, choice);
  // Lines are cut on whole GBK characters; a line feed ends a line.
  std::size_t longest = 0;
  for (std::size_t start = 0; start < decoded.size();) {
    std::size_t end = decoded.find('\n', start);
    if (end == std::string::npos) end = decoded.size();
    // The length leaves out the line feed, so a line of exactly 4096 bytes still counts as short.
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  if (longest <= kShownLineBytes) {
    preview.shown = std::move(decoded);
    return preview;
  }
  preview.whole = false;
  preview.shown.reserve(std::min(decoded.size(), kEditableTextBytes));
  for (std::size_t start = 0; start < decoded.size();) {
    std::size_t end = decoded.find('\n', start);
    const bool lineFeed = end != std::string::npos;
    if (!lineFeed) end = decoded.size();
    std::size_t cut = start;
    while (cut < end) {
      // Steps by whole characters so a cut never splits a two-byte one: after 4095 single bytes, a
      // two-byte character would reach 4097, so the cut stays at 4095. The dots come on top of the
      // limit.
      const std::size_t next = cut + gbkCharLength(decoded, cut);
      if (next - start > kShownLineBytes) break;
      cut = next;
    }
    preview.shown.append(decoded, start, cut - start);
    if (cut < end) preview.shown += "...";
    if (lineFeed) preview.shown += '\n';
    start = end + 1;
  }
  return preview;
}

}  // namespace tivora
