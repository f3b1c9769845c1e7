// The source text format: decoding imported bytes into working text, cutting
// it into lines, and turning a line into a programme name and an address.
//
// All functions are pure and thread-safe. Texts are GBK working text;
// positions count bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

// The three decodings the user picks from, by the labels shown to the user.
enum class TextEncodingChoice { Ansi, Utf8, Unicode };

// "ANSI", "UTF-8", "Unicode".
const char* textEncodingLabel(TextEncodingChoice choice);

// The choice with that exact label, or nothing.
std::optional<TextEncodingChoice> textEncodingFromLabel(std::string_view label);

// The working text that raw import bytes stand for:
// - Ansi: the bytes up to the first zero byte, unconverted;
// - Utf8: UTF-8 converted to GBK, a leading byte-order mark dropped;
// - Unicode: UTF-16LE up to the first zero unit (an odd last byte is
//   ignored), a leading byte-order mark dropped, a letter followed by
//   combining accents composed into the precomposed letter where GBK holds
//   one (pinyin vowels, for instance).
// What GBK cannot hold becomes "?". The result never holds a zero byte.
std::string decodeImportText(std::string_view raw, TextEncodingChoice choice);

// Whether raw bytes are UTF-16, with or without a byte-order mark. Without
// one it goes by the zero bytes a list's ASCII (its addresses) leaves in
// every other byte: at least a quarter of the first 2048 units with a zero
// in one half and a zero in the other half rare (a Chinese character such
// as 一, U+4E00, has one there too). Text in GBK or UTF-8 has no zero bytes.
enum class Utf16Layout { None, LittleEndian, BigEndian };
Utf16Layout utf16Layout(std::string_view raw);

// UTF-16 bytes (either layout, as utf16Layout finds it) as UTF-8, the mark
// dropped, up to the first zero unit; nothing for bytes that are not UTF-16.
std::optional<std::string> utf8OfUtf16(std::string_view raw);

// Cuts a working text into lines, without copying. A line ends at a line
// feed; one carriage return right before it is dropped. The text ends at its
// end, at a Ctrl-Z (byte 26) or at a zero byte, whichever comes first; the
// last line needs no line feed. A text ending in a line feed has no empty
// line after it.
//
//   SourceLines lines(text);
//   for (std::string_view line; lines.next(line);) ...
class SourceLines {
 public:
  explicit SourceLines(std::string_view text);
  // The next line, or false at the end. `line` views the text given.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Calls onLine(std::string_view) for each line of `text`, in order.
template <typename OnLine>
void splitSourceLines(std::string_view text, OnLine&& onLine) {
  SourceLines lines(text);
  for (std::string_view line; lines.next(line);) onLine(line);
}

struct SourcePair {
  std::string name;
  std::string address;
  std::string group;  // the group the text put the source in; empty for none
};

// The name and address a line holds, or false when the line is skipped.
// The address starts at the scheme in front of the first "://" and runs to
// the end of the line untrimmed. The scheme is the longest known scheme name
// (http, https, rtmp, udp, p2p, ...; any letter case) that ends the run of
// ASCII letters, digits, "+", "-" and "." in front of "://", so a name glued
// to its address keeps its letters; when no known name ends the run, the
// whole run from its first letter is the scheme. The name is everything in front of it,
// every "," removed and nothing else. A line without "://", without a scheme,
// or with an empty name is skipped. `out` is overwritten (its capacity is
// reused) and is unspecified when false is returned.
bool parseSourceLine(std::string_view line, SourcePair& out);

// The same, as a value.
std::optional<SourcePair> parseSourceLine(std::string_view line);

// Whether `line` is a group line "NAME,#genre#" ("#genre#" in any letter
// case, blanks around it allowed): `group` gets NAME (the text before the
// last comma, blanks at its ends dropped). An empty NAME ends the group
// that ran: the sources after it have none.
bool parseGroupLine(std::string_view line, std::string* group);

// A whole working text read as the sources an import stores, in order:
// lines as SourceLines cuts them; a group line sets the group of the
// sources after it; every other line goes through parseSourceLine, and an
// address that joins several with "#" (splitAlternatives) gives one source
// per address, each with the line's name and group.
//
//   SourceReader reader(text);
//   for (SourcePair source; reader.next(source);) ...
class SourceReader {
 public:
  explicit SourceReader(std::string_view text) : lines_(text) {}
  // The next source, or false at the end. `out` is overwritten.
  bool next(SourcePair& out);

 private:
  SourceLines lines_;
  std::string group_;
  SourcePair line_;  // the line whose addresses are being handed out
  std::vector<std::string_view> parts_;
  std::size_t nextPart_ = 0;
};

}  // namespace tivora
