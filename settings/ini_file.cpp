/*
 * Holds an INI text as a list of lines, each split into its content and its own ending, and parses
 * a line afresh whenever it is looked at, so there is no index to keep in step with edits. Reads
 * and writes both locate the section header, find where the section ends and scan the lines
 * between for the key. A write then replaces one line's content or inserts new lines, and joining
 * all lines gives the file back. Scans that could mistake a GBK trail byte for an ASCII character
 * step by whole characters.
 */
#include "settings/ini_file.h"

#include "common/gbk.h"

namespace tivora {
namespace {

// Line feed is left out because fromText has already split the text there. None of these bytes can
// be a GBK trail byte (those start at 0x40), so trimming from the back byte by byte cannot split a
// character.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-blind for ASCII letters only; both bytes of a double-byte character
// must match exactly, so a trail byte that happens to be a letter is never
// folded.
bool namesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t n = gbkCharLength(a, i);
    if (n == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
    i += n;
  }
  return true;
}

enum class LineKind { Other, Section, Key };

// The views point into the content passed to parseLine, so they are valid only while that line is
// neither changed nor moved.
struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
  bool hasValue = false;   // false for a key line without "="
};

ParsedLine parseLine(std::string_view content) {
  ParsedLine p;
  const std::string_view t = trimmed(content);
  if (t.empty() || t[0] == ';') return p;
  if (t[0] == '[') {
    // The last "]" that is a character of its own closes the name.
    std::size_t close = std::string_view::npos;
    // Steps by character because "]" (0x5D) can be a GBK trail byte. For "[a]b] x" the name is
    // "a]b", and the text after the last bracket is ignored.
    for (std::size_t i = 1; i < t.size(); i += gbkCharLength(t, i)) {
      if (t[i] == ']') close = i;
    }
    if (close != std::string_view::npos) {
      p.kind = LineKind::Section;
      p.name = trimmed(t.substr(1, close - 1));
      return p;
    }
  }
  // An opening bracket without a closing one also ends up here: "[abc=1" is a key named "[abc".
  p.kind = LineKind::Key;
  const std::size_t eq = t.find('=');  // "=" is never a GBK trail byte
  if (eq == std::string_view::npos) {
    p.name = t;
  } else {
    p.name = trimmed(t.substr(0, eq));
    p.value = trimmed(t.substr(eq + 1));
    p.hasValue = true;
  }
  return p;
}

// Takes off one pair only, and the size check keeps a lone quote character as it is.
std::string_view withoutQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The longest prefix of at most `limit` bytes that does not split a
// double-byte character.
std::string_view cutToCharacters(std::string_view v, std::size_t limit) {
  if (v.size() <= limit) return v;
  std::size_t end = 0;
  while (end < v.size()) {
    const std::size_t n = gbkCharLength(v, end);
    // With a limit of 3 and two double-byte characters, end goes from 0 to 2 and stops there, as 2
    // + 2 exceeds 3.
    if (end + n > limit) break;
    end += n;
  }
  return v.substr(0, end);
}

// The form in which `value` is stored so that a read gives it back.
std::string storedForm(std::string_view value) {
  const std::size_t lineBreak = value.find_first_of("\r\n");
  if (lineBreak != std::string_view::npos) value = value.substr(0, lineBreak);
  // A value already in quotes gets a second pair: 'a' with its single quotes is stored as "'a'",
  // and a read strips just the outer pair.
  const bool needsQuotes = !value.empty() && (isBlank(value.front()) || isBlank(value.back()) ||
                                              withoutQuotes(value).size() != value.size());
  if (!needsQuotes) return std::string(value);
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  quoted += value;
  quoted += '"';
  return quoted;
}

}  // namespace

IniFile IniFile::fromText(std::string_view text) {
  IniFile ini;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    // Reached only when text is left after the last line feed, so a file ending in a line feed
    // gets no extra empty line.
    if (lf == std::string_view::npos) {
      ini.lines_.push_back({std::string(text.substr(start)), ""});
      break;
    }
    std::size_t end = lf;
    // For "a\r\n" lf is 2 and end drops to 1, giving content "a" and ending "\r\n".
    if (end > start && text[end - 1] == '\r') --end;
    ini.lines_.push_back(
        {std::string(text.substr(start, end - start)), std::string(text.substr(end, lf + 1 - end))});
    start = lf + 1;
  }
  return ini;
}

std::string IniFile::text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.content;
    out += line.ending;
  }
  return out;
}

std::optional<std::size_t> IniFile::findSection(std::string_view section) const {
  const std::string_view wanted = trimmed(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const ParsedLine p = parseLine(lines_[i].content);
    if (p.kind == LineKind::Section && namesMatch(p.name, wanted)) return i;
  }
  return std::nullopt;
}

// Index of the first line after the section whose header is at `header`.
std::size_t IniFile::sectionEnd(std::size_t header) const {
  // The result is exclusive; for the last section it equals lines_.size().
  std::size_t i = header + 1;
  while (i < lines_.size() && parseLine(lines_[i].content).kind != LineKind::Section) ++i;
  return i;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  const auto header = findSection(section);
  if (!header) return std::nullopt;
  const std::string_view wanted = trimmed(key);
  const std::size_t end = sectionEnd(*header);
  for (std::size_t i = *header + 1; i < end; ++i) {
    const ParsedLine p = parseLine(lines_[i].content);
    if (p.kind == LineKind::Key && namesMatch(p.name, wanted)) {
      // A first match without "=" ends the search, even if the key appears again below. "key=" is
      // different: it yields an empty string, so read() does not use its fallback.
      if (!p.hasValue) return std::nullopt;
      return std::string(cutToCharacters(withoutQuotes(p.value), kIniValueMaxBytes));
    }
  }
  return std::nullopt;
}

std::string IniFile::read(std::string_view section, std::string_view key,
                          std::string_view fallback) const {
  auto v = value(section, key);
  if (v) return std::move(*v);
  return std::string(cutToCharacters(fallback, kIniValueMaxBytes));
}

// Follows the first ending found, so lines added to a CRLF file also end in CRLF; an empty file
// gets "\n".
std::string IniFile::newLineEnding() const {
  for (const Line& line : lines_) {
    if (!line.ending.empty()) return line.ending;
  }
  return "\n";
}

void IniFile::insertLine(std::size_t at, std::string content) {
  // The line before the new one needs an ending of its own.
  if (at > 0 && lines_[at - 1].ending.empty()) lines_[at - 1].ending = newLineEnding();
  Line line{std::move(content), newLineEnding()};
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view sectionName = trimmed(section);
  const std::string_view keyName = trimmed(key);
  const std::string stored = storedForm(value);

  const auto header = findSection(sectionName);
  if (!header) {
    insertLine(lines_.size(), "[" + std::string(sectionName) + "]");
    // The size is taken again here, so the key lands below the header just inserted.
    insertLine(lines_.size(), std::string(keyName) + "=" + stored);
    return;
  }
  const std::size_t end = sectionEnd(*header);
  // Starting at the header puts the first key of an empty section directly below it. With the
  // header at 4, a key at 5 and a blank line at 6, the new key goes in at 6 and the blank line
  // stays below it.
  std::size_t lastFilled = *header;
  for (std::size_t i = *header + 1; i < end; ++i) {
    const ParsedLine p = parseLine(lines_[i].content);
    if (p.kind == LineKind::Key && namesMatch(p.name, keyName)) {
      // Keeps the key's spelling from the file, not the caller's. p.name views the content being
      // replaced, so the new string is built in full before the assignment.
      lines_[i].content = std::string(p.name) + "=" + stored;
      return;
    }
    if (!trimmed(lines_[i].content).empty()) lastFilled = i;
  }
  insertLine(lastFilled + 1, std::string(keyName) + "=" + stored);
}

}  // namespace tivora
