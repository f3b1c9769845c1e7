// Text values of Text and Memo columns.
//
// Stored as UTF-16LE, or "compressed": the bytes FF FE, then runs that start
// in one-byte mode (each non-zero byte b is the character U+00bb); a 00 byte
// where a character would start switches between one-byte and two-byte
// (UTF-16LE) mode. The value may end in either mode.
//
// Compression is only ever written for columns whose compression flag is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tivora::jet {

// Longest value (in UTF-16 units) that is ever written compressed.
constexpr std::size_t kMaxCompressedChars = 1024;

// Walks stored text bytes in order: narrow(p, n) for each run of n one-byte
// characters (byte b is U+00bb), wide(p, n) for each run of n UTF-16LE
// units. Never fails: a trailing odd byte of two-byte data is ignored.
template <typename Narrow, typename Wide>
void visitTextRuns(const std::uint8_t* data, std::size_t size, Narrow&& narrow, Wide&& wide) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xFE) {
    if (size >= 2) wide(data, size / 2);
    return;
  }
  bool compressed = true;
  std::size_t i = 2;
  while (i < size) {
    std::size_t end = i;
    if (compressed) {
      const void* zero = std::memchr(data + i, 0, size - i);
      end = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data) : size;
      if (end > i) narrow(data + i, end - i);
    } else {
      while (end + 1 < size && data[end] != 0) end += 2;
      if (end > i) wide(data + i, (end - i) / 2);
      if (end + 1 >= size && end < size && data[end] != 0) return;  // odd trailing byte
    }
    if (end >= size) return;
    compressed = !compressed;  // data[end] is the 00 that switches modes
    i = end + 1;
  }
}

// Decodes stored text bytes (see visitTextRuns).
std::u16string decodeText(const std::uint8_t* data, std::size_t size);

// Encodes `text`. With `compress` set, uses the compressed form when it is
// shorter and safe for every reader: runs of characters U+0001..U+00FF go in
// one-byte mode, other characters in two-byte mode; a value that would hold
// a two-byte character whose low byte is 00 (U+0100, U+4E00, ...) is stored
// plain, as are values longer than kMaxCompressedChars. A leading U+FEFF in
// a plain value would read as the compression mark, so such values are
// always written in compressed form; when that form cannot hold the value,
// the leading U+FEFF marks are dropped.
std::vector<std::uint8_t> encodeText(std::u16string_view text, bool compress);

}  // namespace tivora::jet
