// An INI file over GBK bytes, read and written by the rules below.
//
// Reading: section and key names match without regard to ASCII letter case
// (the bytes of double-byte characters must match exactly); blanks around
// names and values are dropped; a value wrapped in a matching pair of single
// or double quotes loses them; the first matching section is the one used,
// and in it the first matching key. A line inside a section that holds no "="
// is a key without a value: it reads as missing, and a write replaces it. A
// value is cut to kIniValueMaxBytes bytes, at a character boundary.
//
// Writing: a key's line is replaced in place; a missing key is appended after
// the last non-blank line of its section; a missing section is appended at
// the end of the file. Every other line, including comments, blank lines,
// unknown keys and sections and lines it cannot make sense of, is kept byte
// for byte, line endings included.
//
// An IniFile is a plain value: not thread-safe, copy it freely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

// Longest value a read returns (a 10240-byte buffer less its terminator).
inline constexpr std::size_t kIniValueMaxBytes = 10239;

class IniFile {
 public:
  IniFile() = default;

  // Takes the whole content of a file. Never fails: what is not a section
  // header or a key line is kept as it stands.
  static IniFile fromText(std::string_view text);

  // The content to store, every untouched line as it was read.
  std::string text() const;

  // The value of `key` in `section`, or nothing when either is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  // value(), or `fallback` when there is none.
  std::string read(std::string_view section, std::string_view key,
                   std::string_view fallback) const;

  // Sets `key` in `section` to `value`. A value that would not read back
  // as written (blanks at either end, or wrapped in quotes) is written inside
  // double quotes; a value is cut at its first line break, which the file
  // cannot hold.
  void write(std::string_view section, std::string_view key, std::string_view value);

 private:
  struct Line {
    std::string content;  // without its line ending
    std::string ending;   // "\r\n", "\n", or "" for a last line without one
  };

  std::optional<std::size_t> findSection(std::string_view section) const;
  std::size_t sectionEnd(std::size_t header) const;
  std::string newLineEnding() const;
  void insertLine(std::size_t at, std::string content);

  std::vector<Line> lines_;
};

}  // namespace tivora
