// Source lists as `tivora-cli sources` imports them: the bytes decoded in
// each of the three encodings, cut into lines, each line parsed into a name
// and an address, and both turned into UTF-8 for the output.
#include <string>
#include <string_view>

#include "common/gbk.h"
#include "fuzz/fuzz_pages.h"
#include "import/source_text.h"

using namespace tivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  SourcePair pair;
  for (TextEncodingChoice choice : {TextEncodingChoice::Ansi, TextEncodingChoice::Utf8, TextEncodingChoice::Unicode}) {
    const std::string text = decodeImportText(raw, choice);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    if (choice == TextEncodingChoice::Ansi) FUZZ_CHECK(raw.substr(0, text.size()) == text);
    std::string out;
    splitSourceLines(text, [&](std::string_view line) {
      FUZZ_CHECK(line.find('\n') == std::string_view::npos && line.find('\x1a') == std::string_view::npos);
      if (!parseSourceLine(line, pair)) return;
      FUZZ_CHECK(!pair.name.empty() && pair.name.find(',') == std::string::npos);
      FUZZ_CHECK(pair.address.find("://") != std::string::npos && line.ends_with(pair.address));
      out += utf8FromGbk(pair.name);
      out += '\t';
      out += utf8FromGbk(pair.address);
      out += '\n';
    });
  }
  return 0;
}
