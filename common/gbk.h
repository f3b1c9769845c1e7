// Working text and its conversions.
//
// Every text the program shows, stores or parses is a byte string in code
// page 936 (GBK), held in std::string. Positions and lengths count bytes.
// Conversions happen only at the edges: UTF-16LE for the Jet file, UTF-8 for
// libvlc, terminals and exported files.
//
// All functions are thread-safe (each thread keeps its own converters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tivora {

// Length in bytes of the GBK character that starts at s[i]: 2 for a lead byte
// (0x81..0xFE) followed by any byte, otherwise 1. A lead byte at the very end
// counts as 1. Precondition: i < s.size().
inline std::size_t gbkCharLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  return (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) ? 2 : 1;
}

// UTF-8 to GBK. A character GBK cannot hold, and a malformed UTF-8 sequence,
// become "?".
std::string gbkFromUtf8(std::string_view utf8);

// GBK to UTF-8. A byte sequence that is not valid GBK becomes "?".
std::string utf8FromGbk(std::string_view gbk);

// UTF-16 (host order code units, as read from little-endian data) to GBK,
// with "?" for what GBK cannot hold (lone surrogates included).
std::string gbkFromUtf16(std::u16string_view utf16);
// The same, appended to `out` (its buffer is reused when large enough).
void appendGbkFromUtf16(std::u16string_view utf16, std::string& out);
// The same from `units` UTF-16LE units at `bytes` (any alignment).
void appendGbkFromUtf16Le(const unsigned char* bytes, std::size_t units, std::string& out);
// The same from `n` characters U+0000..U+00FF, one byte each.
void appendGbkFromLatin1(const unsigned char* bytes, std::size_t n, std::string& out);

// GBK to UTF-16 code units; invalid byte sequences become u'?'.
std::u16string utf16FromGbk(std::string_view gbk);

// UTF-8 <-> UTF-16 without loss for valid input; malformed UTF-8 becomes
// U+FFFD, a lone surrogate becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace tivora
