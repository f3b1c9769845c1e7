#include "store/jet/text_codec.h"

namespace tivora::jet {

std::u16string decodeText(const std::uint8_t* data, std::size_t size) {
  std::u16string out;
  out.reserve(size);
  visitTextRuns(
      data, size, [&](const std::uint8_t* p, std::size_t n) { out.append(p, p + n); },
      [&](const std::uint8_t* p, std::size_t n) {
        const std::size_t at = out.size();
        out.resize(at + n);
        for (std::size_t k = 0; k < n; ++k) out[at + k] = static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
      });
  return out;
}

namespace {

bool oneByte(char16_t c) { return c >= 0x0001 && c <= 0x00FF; }

void appendPlain(std::vector<std::uint8_t>& out, char16_t c) {
  out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(static_cast<std::uint8_t>(c >> 8));
}

// Mixed runs after FF FE; empty when a two-byte character's low byte is 00
// (some readers would take that byte for a mode switch).
std::vector<std::uint8_t> compressRuns(std::u16string_view text) {
  std::vector<std::uint8_t> out{0xFF, 0xFE};
  out.reserve(text.size() + 8);
  bool compressed = true;
  for (char16_t c : text) {
    const bool narrow = oneByte(c);
    if (!narrow && (c & 0xFF) == 0) return {};
    if (narrow != compressed) {
      out.push_back(0x00);
      compressed = narrow;
    }
    if (narrow) out.push_back(static_cast<std::uint8_t>(c));
    else appendPlain(out, c);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encodeText(std::u16string_view text, bool compress) {
  if (!text.empty() && text[0] == 0xFEFF) {
    // A plain value starting with FF FE would read as compressed, so such a
    // value is always written in the compressed form. When that form cannot
    // hold it either, the leading marks are dropped.
    std::vector<std::uint8_t> packed = compressRuns(text);
    if (!packed.empty()) return packed;
    std::size_t skip = 0;
    while (skip < text.size() && text[skip] == 0xFEFF) ++skip;
    return encodeText(text.substr(skip), compress);
  }
  if (compress && text.size() <= kMaxCompressedChars) {
    std::vector<std::uint8_t> packed = compressRuns(text);
    if (!packed.empty() && packed.size() < text.size() * 2) return packed;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) appendPlain(out, c);
  return out;
}

}  // namespace tivora::jet
