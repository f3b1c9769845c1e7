// `tivora-cli sources FILE [--encoding ANSI|UTF-8|Unicode]`: the sources a
// text file (or a playlist) yields when imported, one "name<TAB>address"
// line each, in UTF-8.
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/gbk.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "tools/cli_commands.h"

namespace tivora::cli {
namespace {

int usageError(const std::string& message) {
  std::fprintf(stderr, "tivora-cli sources: %s\n", message.c_str());
  std::fprintf(stderr, "usage: tivora-cli sources FILE [--encoding ANSI|UTF-8|Unicode]\n");
  return 2;
}

}  // namespace

int runSources(const std::vector<std::string>& args) {
  std::string path;
  bool havePath = false;
  TextEncodingChoice choice = TextEncodingChoice::Ansi;
  bool encodingGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string label;
    if (a == "--encoding") {
      if (i + 1 == args.size()) return usageError("--encoding needs a value");
      label = args[++i];
    } else if (a.rfind("--encoding=", 0) == 0) {
      label = a.substr(11);
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option '" + a + "'");
    } else if (havePath) {
      return usageError("only one FILE, please");
    } else {
      path = a;
      havePath = true;
      continue;
    }
    const auto parsed = textEncodingFromLabel(label);
    if (!parsed) return usageError("unknown encoding '" + label + "' (ANSI, UTF-8 or Unicode)");
    choice = *parsed;
    encodingGiven = true;
  }
  if (!havePath) return usageError("no FILE given");

  std::string raw;
  std::string error;
  switch (readWholeFile(path, raw, &error)) {
    case FileReadResult::Read:
      break;
    case FileReadResult::Missing:
      std::fprintf(stderr, "tivora-cli sources: cannot read %s: no such file\n", path.c_str());
      return 2;
    case FileReadResult::Failed:
      std::fprintf(stderr, "tivora-cli sources: %s\n", error.c_str());
      return 2;
  }

  // A playlist's entries, as the import hands them to the text run.
  const bool playlist = hasPlaylistExtension(path) && isPlaylistText(raw);
  if (playlist && encodingGiven) return usageError("--encoding is for text files only (a playlist is UTF-8 or GBK)");
  const std::string text = playlist ? decodeImportText(playlistEntryLines(raw), TextEncodingChoice::Utf8)
                                    : decodeImportText(raw, choice);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  SourcePair pair;
  splitSourceLines(text, [&](std::string_view line) {
    if (!parseSourceLine(line, pair)) return;
    out += utf8FromGbk(pair.name);
    out += '\t';
    out += utf8FromGbk(pair.address);
    out += '\n';
  });
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tivora-cli sources: cannot write the output\n");
    return 2;
  }
  return 0;
}

}  // namespace tivora::cli
