// Playlists as the import reads them: the entries of any bytes, then their
// "name,address" lines through the encoding window's UTF-8 reading and the
// text import's line parser.
#include <string>
#include <string_view>

#include "fuzz/fuzz_pages.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"

using namespace tivora;

namespace {

// No line break: a kept text cannot end its line when written back.
bool noBreak(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

bool oneLine(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)isPlaylistText(raw);
  std::size_t entries = 0;
  std::size_t groupLines = 0;
  std::string group;
  forEachPlaylistEntry(raw, [&](std::string_view name, std::string_view address, std::string_view entryGroup) {
    FUZZ_CHECK(!name.empty() && !address.empty());
    FUZZ_CHECK(name.front() != ' ' && name.back() != ' ' && address.front() != '#');
    FUZZ_CHECK(oneLine(name) && oneLine(address) && oneLine(entryGroup));
    ++entries;
    if (entryGroup != group) ++groupLines;
    group.assign(entryGroup);
  });
  std::size_t lines = 0;
  SourcePair pair;
  PlaylistKeep keep;
  const std::string text = playlistEntryLines(raw, &keep);
  FUZZ_CHECK(text == playlistEntryLines(raw));  // keeping changes no line
  splitSourceLines(decodeImportText(text, TextEncodingChoice::Utf8), [&](std::string_view line) {
    ++lines;
    if (!parseSourceLine(line, pair)) return;
    FUZZ_CHECK(!pair.name.empty());
    // What is kept goes back on one line, with headers that fit one line.
    const PlaylistExtras extras = keep.take(pair.address);
    FUZZ_CHECK(noBreak(extras.info) && noBreak(extras.suffix) && noBreak(extras.userAgent) && noBreak(extras.referrer));
    // Option lines: each a "#" line of its own, ending in a line feed.
    FUZZ_CHECK(extras.options.empty() || extras.options.back() == '\n');
    for (std::size_t at = 0; at < extras.options.size();) {
      const std::size_t end = extras.options.find('\n', at);
      FUZZ_CHECK(extras.options[at] == '#' && noBreak(std::string_view(extras.options).substr(at, end - at)));
      at = end + 1;
    }
    const PlaylistExtras edited = withStreamHeaders(extras, {"a\nb", "c"});
    FUZZ_CHECK(edited.userAgent == "a b" && edited.referrer == "c");
  });
  // Every entry is one line, a change of group one more, and no entry can
  // end the text early.
  FUZZ_CHECK(lines == entries + groupLines);
  return 0;
}
