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
  splitSourceLines(decodeImportText(playlistEntryLines(raw), TextEncodingChoice::Utf8), [&](std::string_view line) {
    ++lines;
    if (parseSourceLine(line, pair)) FUZZ_CHECK(!pair.name.empty());
  });
  // Every entry is one line, a change of group one more, and no entry can
  // end the text early.
  FUZZ_CHECK(lines == entries + groupLines);
  return 0;
}
