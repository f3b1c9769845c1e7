// `tivora-cli sources FILE [--encoding ANSI|UTF-8|Unicode]`: the sources a
// text file (or a playlist) yields when imported, one
// "name<TAB>address<TAB>group" line each (the group empty for none), in
// UTF-8: a line that joins several addresses gives one line per address.
// With --headers two columns follow: the User-Agent and the Referer the
// source is checked and played with (a playlist's #EXTVLCOPT, #EXTHTTP or
// address suffix; empty for none).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/gbk.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"
#include "tools/list_file_args.h"

namespace tivora::cli {
namespace {

struct SourcesArgs : ListFileArgs {
  bool headers = false;
};

int runSources(const CLI::App& command, const SourcesArgs& parsed) {
  const std::string& path = parsed.paths.front();
  const bool encodingGiven = parsed.encoding.has_value();
  auto usageError = [&](const std::string& message) { return cli::usageError(command, message); };

  std::string raw;
  if (!readListFile("sources", path, &raw)) return 2;
  const TextEncodingChoice choice = listFileReading(&raw, parsed.encoding);

  // A playlist's entries, as the import hands them to the text run.
  const bool playlist = hasPlaylistExtension(path) && isPlaylistText(raw);
  if (playlist && encodingGiven) return usageError("--encoding is for text files only (a playlist is UTF-8 or GBK)");
  PlaylistKeep keep;
  const std::string text = playlist ? decodeImportText(playlistEntryLines(raw, &keep), TextEncodingChoice::Utf8)
                                    : decodeImportText(raw, choice);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  SourceReader reader(text);
  std::size_t count = 0;
  for (SourcePair source; reader.next(source); ++count) {
    out += utf8FromGbk(source.name);
    out += '\t';
    out += utf8FromGbk(source.address);
    out += '\t';
    out += utf8FromGbk(source.group);
    if (parsed.headers) {
      const PlaylistExtras extras = keep.take(source.address);
      out += '\t';
      out += extras.userAgent;
      out += '\t';
      out += extras.referrer;
    }
    out += '\n';
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tivora-cli sources: cannot write the output\n");
    return 2;
  }
  if (count == 0 && !raw.empty()) reportNothingRead("sources", path, raw, playlist ? TextEncodingChoice::Utf8 : choice);
  return 0;
}

}  // namespace

void addSourcesCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "sources", "the sources FILE yields on import: name TAB address TAB group per line, in UTF-8",
                                 "usage: tivora-cli sources FILE [--encoding ANSI|UTF-8|Unicode] [--headers]\n");
  auto args = std::make_shared<SourcesArgs>();
  args->paths.resize(1);
  addListFileOptions(command, args.get());
  command->add_option("FILE", args->paths[0], "the text file or playlist")->required();
  command->add_flag("--headers", args->headers, "two more columns: the User-Agent and the Referer each source is played with");
  setAction(command, [command, args] { return runSources(*command, *args); });
}

}  // namespace tivora::cli
