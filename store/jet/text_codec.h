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
#include <string>
#include <string_view>
#include <vector>

namespace tivora::jet {

// Longest value (in UTF-16 units) that is ever written compressed.
constexpr std::size_t kMaxCompressedChars = 1024;

// Decodes stored text bytes. Never fails: a trailing odd byte of two-byte
// data is ignored.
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
