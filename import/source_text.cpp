/*
 * Turns the raw bytes of a source list into GBK text and then into name, address and group
 * triples. decodeImportText produces the GBK text for a chosen reading; SourceLines cuts such text
 * into lines, and SourceReader sorts each line into group line, source line or neither. A group
 * line sets the group for the sources after it, and one source line can give several results, one
 * for each "#"-joined address. utf16Layout and utf8OfUtf16 are a separate way in, which detects
 * UTF-16 from the bytes themselves and gives UTF-8 rather than GBK.
 */
#include "import/source_text.h"

#include <algorithm>
#include <vector>

#include "common/gbk.h"
#include "common/source_address.h"

namespace tivora {
namespace {

// A letter and a combining accent, and the precomposed letter they make.
struct Composition {
  char16_t base;
  char16_t mark;
  char16_t composed;
};

// Pinyin and the other accented Latin letters GBK might hold; the table in
// use keeps only those GBK really has, so anything else stays separate (and
// its accent becomes "?").
constexpr Composition kCandidates[] = {
    {u'a', 0x0304, 0x0101}, {u'a', 0x0301, 0x00E1}, {u'a', 0x030C, 0x01CE}, {u'a', 0x0300, 0x00E0},
    {u'e', 0x0304, 0x0113}, {u'e', 0x0301, 0x00E9}, {u'e', 0x030C, 0x011B}, {u'e', 0x0300, 0x00E8},
    {u'e', 0x0302, 0x00EA}, {u'i', 0x0304, 0x012B}, {u'i', 0x0301, 0x00ED}, {u'i', 0x030C, 0x01D0},
    {u'i', 0x0300, 0x00EC}, {u'o', 0x0304, 0x014D}, {u'o', 0x0301, 0x00F3}, {u'o', 0x030C, 0x01D2},
    {u'o', 0x0300, 0x00F2}, {u'u', 0x0304, 0x016B}, {u'u', 0x0301, 0x00FA}, {u'u', 0x030C, 0x01D4},
    {u'u', 0x0300, 0x00F9}, {u'u', 0x0308, 0x00FC}, {0x00FC, 0x0304, 0x01D6}, {0x00FC, 0x0301, 0x01D8},
    {0x00FC, 0x030C, 0x01DA}, {0x00FC, 0x0300, 0x01DC}, {u'n', 0x0301, 0x0144}, {u'n', 0x030C, 0x0148},
    {u'n', 0x0300, 0x01F9}, {u'm', 0x0301, 0x1E3F},
    {u'A', 0x0304, 0x0100}, {u'A', 0x0301, 0x00C1}, {u'A', 0x030C, 0x01CD}, {u'A', 0x0300, 0x00C0},
    {u'E', 0x0304, 0x0112}, {u'E', 0x0301, 0x00C9}, {u'E', 0x030C, 0x011A}, {u'E', 0x0300, 0x00C8},
    {u'E', 0x0302, 0x00CA}, {u'I', 0x0304, 0x012A}, {u'I', 0x0301, 0x00CD}, {u'I', 0x030C, 0x01CF},
    {u'I', 0x0300, 0x00CC}, {u'O', 0x0304, 0x014C}, {u'O', 0x0301, 0x00D3}, {u'O', 0x030C, 0x01D1},
    {u'O', 0x0300, 0x00D2}, {u'U', 0x0304, 0x016A}, {u'U', 0x0301, 0x00DA}, {u'U', 0x030C, 0x01D3},
    {u'U', 0x0300, 0x00D9}, {u'U', 0x0308, 0x00DC}, {0x00DC, 0x0304, 0x01D5}, {0x00DC, 0x0301, 0x01D7},
    {0x00DC, 0x030C, 0x01D9}, {0x00DC, 0x0300, 0x01DB}, {u'N', 0x0301, 0x0143}, {u'N', 0x030C, 0x0147},
    {u'N', 0x0300, 0x01F8}, {u'M', 0x0301, 0x1E3E},
};

// Built once, on first use, by asking the converter about every candidate. A lone "?" is its
// answer for a letter GBK lacks, and no candidate composes to a real question mark, so the test is
// unambiguous.
const std::vector<Composition>& compositions() {
  static const std::vector<Composition> table = [] {
    std::vector<Composition> held;
    for (const Composition& c : kCandidates) {
      if (gbkFromUtf16(std::u16string(1, c.composed)) != "?") held.push_back(c);
    }
    return held;
  }();
  return table;
}

bool isCombiningMark(char16_t u) { return u >= 0x0300 && u <= 0x036F; }

// Joins a combining accent with the letter before it where GBK has the
// precomposed letter; "u" + diaeresis + macron becomes one letter too.
std::u16string composeForGbk(std::u16string units) {
  // Works in place: `out` counts the units kept and never passes `i`, so a write cannot destroy a
  // unit still to be read.
  const std::vector<Composition>& table = compositions();
  std::size_t out = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (out > 0 && isCombiningMark(u)) {
      // The base is the last unit kept, not the last one read, which is what lets accents stack:
      // u, 0x0308, 0x0304 first becomes 0x00FC, then 0x01D6, provided GBK holds both.
      const char16_t base = units[out - 1];
      const auto it = std::find_if(table.begin(), table.end(), [&](const Composition& c) {
        return c.base == base && c.mark == u;
      });
      if (it != table.end()) {
        units[out - 1] = it->composed;
        continue;
      }
    }
    units[out++] = u;
  }
  units.resize(out);
  return units;
}

std::string_view beforeZeroByte(std::string_view s) {
  const std::size_t zero = s.find('\0');
  return zero == std::string_view::npos ? s : s.substr(0, zero);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Schemes found in the source lists people share; the longest match wins.
constexpr std::string_view kKnownSchemes[] = {
    "http", "https", "rtmp", "rtmps", "rtmpe", "rtmpt", "rtmpte", "rtmpts", "rtmfp", "rtsp", "rtsps", "rtspu",
    "rtp", "srtp", "srt", "udp", "tcp", "mms", "mmsh", "mmst", "mmsu", "p2p", "p3p", "p4p", "p5p", "p8p",
    "ftp", "ftps", "file", "hls", "tvbus", "sop", "mitv", "pnm", "igmp",
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Length of the longest known scheme that `run` ends with (letter case
// ignored), 0 when none does.
std::size_t knownSchemeLength(std::string_view run) {
  std::size_t best = 0;
  for (std::string_view scheme : kKnownSchemes) {
    // Skipping schemes no longer than the best so far makes table order irrelevant: a run ending
    // in "srtp" matches "rtp" as well, but the result is 4.
    if (scheme.size() > run.size() || scheme.size() <= best) continue;
    const std::string_view tail = run.substr(run.size() - scheme.size());
    bool same = true;
    // Only the text is lowered, so entries of kKnownSchemes must be written in lower case to match
    // at all.
    for (std::size_t k = 0; k < tail.size() && same; ++k) same = lowerAscii(tail[k]) == scheme[k];
    if (same) best = scheme.size();
  }
  return best;
}

// Where the scheme in front of the "://" at `colon` starts, or npos when
// there is none. Walks forward so that the trail byte of a double-byte
// character is never taken for a letter.
std::size_t schemeStart(std::string_view line, std::size_t colon) {
  // `run` is the start of the unbroken stretch of scheme characters that reaches up to the current
  // position; a comma, a blank or a double-byte character ends it.
  std::size_t run = std::string_view::npos;
  std::size_t i = 0;
  while (i < colon) {
    const std::size_t n = gbkCharLength(line, i);
    if (n == 1 && isSchemeChar(line[i])) {
      if (run == std::string_view::npos) run = i;
    } else {
      run = std::string_view::npos;
    }
    i += n;
  }
  // A last character that steps over the colon, or no scheme character right before it, means
  // there is no scheme here.
  if (i != colon || run == std::string_view::npos) return std::string_view::npos;
  // A name glued to its address ("CCTV1http://") keeps its letters: the
  // longest known scheme that ends the run starts the address.
  const std::size_t known = knownSchemeLength(line.substr(run, colon - run));
  if (known != 0) return colon - known;
  while (run < colon && !isAsciiLetter(line[run])) ++run;
  return run < colon ? run : std::string_view::npos;
}

}  // namespace

const char* textEncodingLabel(TextEncodingChoice choice) {
  switch (choice) {
    case TextEncodingChoice::Ansi:
      return "ANSI";
    case TextEncodingChoice::Utf8:
      return "UTF-8";
    case TextEncodingChoice::Unicode:
      return "Unicode";
  }
  return "ANSI";
}

// The exact inverse of textEncodingLabel; letter case counts, so "utf-8" gives nothing.
std::optional<TextEncodingChoice> textEncodingFromLabel(std::string_view label) {
  for (TextEncodingChoice c :
       {TextEncodingChoice::Ansi, TextEncodingChoice::Utf8, TextEncodingChoice::Unicode}) {
    if (label == textEncodingLabel(c)) return c;
  }
  return std::nullopt;
}

// The result is GBK for each choice and ends before the first zero. Ansi bytes are taken as GBK
// already and pass through unconverted.
std::string decodeImportText(std::string_view raw, TextEncodingChoice choice) {
  switch (choice) {
    case TextEncodingChoice::Ansi:
      return std::string(beforeZeroByte(raw));
    case TextEncodingChoice::Utf8: {
      if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
      // UTF-8 has a zero byte only for U+0000, so cutting first is the same
      // as cutting the converted text.
      return gbkFromUtf8(beforeZeroByte(raw));
    }
    case TextEncodingChoice::Unicode: {
      std::u16string units;
      units.reserve(raw.size() / 2);
      // Units are read low byte first; an odd byte left at the end is dropped.
      for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                             (static_cast<unsigned char>(raw[i + 1]) << 8));
        if (u == 0) break;
        units.push_back(u);
      }
      if (!units.empty() && units.front() == 0xFEFF) units.erase(0, 1);
      // Accents must be joined before the conversion, since GBK has no place for them on their own
      // and they would come out as "?".
      return std::string(beforeZeroByte(gbkFromUtf16(composeForGbk(std::move(units)))));
    }
  }
  return {};
}

// A byte-order mark decides at once. Without one, the zero bytes in the first 2048 units do,
// because ASCII characters in UTF-16 have a zero high byte.
Utf16Layout utf16Layout(std::string_view raw) {
  if (raw.substr(0, 2) == "\xFF\xFE") return Utf16Layout::LittleEndian;
  if (raw.substr(0, 2) == "\xFE\xFF") return Utf16Layout::BigEndian;
  const std::size_t units = std::min<std::size_t>(raw.size() / 2, 2048);
  std::size_t zeroHigh = 0, zeroLow = 0;  // as little-endian units
  for (std::size_t i = 0; i < units; ++i) {
    const bool first = raw[2 * i] == '\0', second = raw[2 * i + 1] == '\0';
    // A unit with two zero bytes or none says nothing about the byte order.
    if (first == second) continue;
    ++(second ? zeroHigh : zeroLow);
  }
  if (units < 2) return Utf16Layout::None;
  // At least a quarter of the units must have a zero on one side, and the other side must have
  // less than an eighth of that count. Of 100 units, 25 zero high bytes pass with 3 zero low bytes
  // (24 < 25) but not with 4.
  if (zeroHigh * 4 >= units && zeroLow * 8 < zeroHigh) return Utf16Layout::LittleEndian;
  if (zeroLow * 4 >= units && zeroHigh * 8 < zeroLow) return Utf16Layout::BigEndian;
  return Utf16Layout::None;
}

// Gives nothing when the bytes do not look like UTF-16; a file holding only a mark gives an empty
// string instead, so callers can tell the two apart.
std::optional<std::string> utf8OfUtf16(std::string_view raw) {
  const Utf16Layout layout = utf16Layout(raw);
  if (layout == Utf16Layout::None) return std::nullopt;
  const bool little = layout == Utf16Layout::LittleEndian;
  std::u16string units;
  units.reserve(raw.size() / 2);
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
    const auto u = static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
    if (u == 0) break;
    units.push_back(u);
  }
  // Read in the detected order, the mark is 0xFEFF for both layouts, so one test removes either.
  if (!units.empty() && units.front() == 0xFEFF) units.erase(0, 1);
  return utf8FromUtf16(units);
}

SourceLines::SourceLines(std::string_view text) : text_(text) {
  const std::size_t ctrlZ = text_.find('\x1a');
  const std::size_t zero = text_.find('\0');
  // The text ends at whichever comes first, Ctrl-Z or a zero byte. A missing one is npos, the
  // largest value, so the minimum still holds, and with both missing the whole text stays.
  text_ = text_.substr(0, std::min(ctrlZ, zero));
}

// Empty lines are handed out too, but a line feed at the very end adds no further line:
// "a\r\n\nb\n" gives "a", "" and "b".
bool SourceLines::next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', pos_);
  const std::size_t after = end == std::string_view::npos ? text_.size() : end + 1;
  if (end == std::string_view::npos) end = text_.size();
  // Testing `end > pos_` keeps an empty line from looking at a byte before its own start. One CR
  // is removed, and a CR inside the line stays.
  if (end > pos_ && text_[end - 1] == '\r') --end;
  line = text_.substr(pos_, end - pos_);
  pos_ = after;
  return true;
}

bool parseSourceLine(std::string_view line, SourcePair& out) {
  const std::size_t colon = line.find("://");  // none of its bytes is ever a GBK trail byte
  if (colon == std::string_view::npos) return false;
  const std::size_t start = schemeStart(line, colon);
  if (start == std::string_view::npos) return false;

  out.name.clear();
  for (std::size_t i = 0; i < start; ++i) {
    if (line[i] != ',') out.name += line[i];
  }
  // An address with nothing but commas in front of it is no source.
  if (out.name.empty()) return false;
  out.address.assign(line.substr(start));
  return true;
}

std::optional<SourcePair> parseSourceLine(std::string_view line) {
  SourcePair pair;
  if (!parseSourceLine(line, pair)) return std::nullopt;
  return pair;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The last comma separates the mark, so "A,B,#genre#" names the group "A,B". An empty name is
// accepted and ends the current group. `group` must not be null, and is left alone when the result
// is false.
bool parseGroupLine(std::string_view line, std::string* group) {
  constexpr std::string_view kMark = "#genre#";
  const std::size_t comma = line.rfind(',');  // a comma is never a GBK trail byte
  if (comma == std::string_view::npos) return false;
  const std::string_view mark = withoutBlanks(line.substr(comma + 1));
  if (mark.size() != kMark.size()) return false;
  for (std::size_t i = 0; i < kMark.size(); ++i) {
    if (lowerAscii(mark[i]) != kMark[i]) return false;
  }
  group->assign(withoutBlanks(line.substr(0, comma)));
  return true;
}

bool SourceReader::next(SourcePair& out) {
  // A new line is read only once all parts of the last one are handed out, because the parts are
  // views and parsing overwrites the line_ they were split from.
  while (nextPart_ >= parts_.size()) {
    parts_.clear();
    nextPart_ = 0;
    std::string_view line;
    if (!lines_.next(line)) return false;
    if (line.empty()) continue;
    // Tested before the source line, so a line ending in ",#genre#" is a group even when it
    // contains an address.
    if (parseGroupLine(line, &group_)) continue;
    if (!parseSourceLine(line, line_)) continue;
    for (std::string_view part : splitAlternatives(line_.address)) {
      // Empty parts, as from a doubled "#", are dropped; if none remain, the loop moves on to the
      // next line.
      if (!part.empty()) parts_.push_back(part);
    }
  }
  // The name is copied, not moved, since the remaining addresses of the line need it again.
  out.name = line_.name;
  out.address.assign(parts_[nextPart_++]);
  out.group = group_;
  return true;
}

}  // namespace tivora
