// `tivora-cli import FILE.mdb LIST [--encoding ANSI|UTF-8|Unicode]`: the
// program's import runs without a window. A LIST ending in ".KVB" is an
// exchange file; a ".m3u" or ".m3u8" LIST that starts with #EXTM3U is a
// playlist, whose entries the text run takes as the encoding window would
// show them; anything else is a text file read as the program reads a
// confirmed text. An http(s) address is fetched and its list imported as a
// file of that kind would be (import/address_import.h says how a text list
// is read without a window). Prints the number of rows imported.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/gbk.h"
#include "import/address_import.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/db_connection.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"
#include "tools/list_file_args.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage = "usage: tivora-cli import FILE.mdb LIST.txt [--encoding ANSI|UTF-8|Unicode]\n"
                               "       tivora-cli import FILE.mdb PLAYLIST.m3u\n"
                               "       tivora-cli import FILE.mdb EXCHANGE.KVB\n"
                               "       tivora-cli import FILE.mdb http(s)://ADDRESS [--encoding ANSI|UTF-8|Unicode] [--fetch-deadline SECONDS]\n";

int failure(const std::string& gbkText) {
  std::fprintf(stderr, "tivora-cli import: %s\n", utf8FromGbk(gbkText).c_str());
  return 2;
}

// Keeps the message boxes' texts for the error report; the status texts
// are the window's business.
class CliSink final : public ImportSink {
 public:
  void status(const std::string&) override {}
  void message(const std::string& gbkText) override { message_ = gbkText; }
  const std::string& lastMessage() const { return message_; }

 private:
  std::string message_;
};

bool isExchangeFile(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return ext == "KVB";
}

// An argument that starts with a scheme and "://" and names no file here
// is an address; only http and https are fetched, the rest is refused.
bool isAddressArgument(const std::string& arg) {
  const std::size_t sep = arg.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = arg[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return !isWebAddress(arg) ? ::access(arg.c_str(), F_OK) != 0 : true;
}

int runAddressImportCommand(const std::string& storePath, const std::string& url,
                            const std::optional<TextEncodingChoice>& choice, const FetchOptions& options) {
  if (!isWebAddress(url)) return failure(fetchUrl(url, {}, {}, StopToken()).message);
  DbConnection store;
  if (!store.OpenAccessFile(storePath)) return failure(store.LastErrorText());
  CliSink sink;
  const AddressImportOutcome outcome = runAddressImport(store, url, options, choice, sink, StopToken());
  const bool closed = store.Close();
  if (outcome.fetchError != FetchError::None) return failure(outcome.import.status.text());
  if (!outcome.import.status) {
    std::printf("imported %lld of %lld\n", outcome.import.imported, outcome.import.offered);
    std::fflush(stdout);
    return failure(outcome.import.status.text());
  }
  if (!closed) return failure(store.LastErrorText());
  if (!outcome.import.extras) {
    std::fprintf(stderr, "tivora-cli import: %s\n", utf8FromGbk(outcome.import.extras.text()).c_str());
  }
  std::printf("imported %lld\n", outcome.import.imported);
  if (std::fflush(stdout) != 0) return 2;
  if (outcome.import.offered == 0) {
    std::fprintf(stderr, "tivora-cli import: no sources read from %s: no line holds a name and an address\n",
                 url.c_str());
  }
  return 0;
}

int runImport(const CLI::App& command, const ListFileArgs& parsed, long fetchDeadline) {
  auto usageError = [&](const std::string& message) { return cli::usageError(command, message); };
  const std::vector<std::string>& paths = parsed.paths;
  const std::optional<TextEncodingChoice>& choice = parsed.encoding;
  const std::string& storePath = paths[0];
  const std::string& listPath = paths[1];
  if (isAddressArgument(listPath)) {
    FetchOptions options;
    if (fetchDeadline > 0) options.deadlineSeconds = fetchDeadline;
    return runAddressImportCommand(storePath, listPath, choice, options);
  }
  if (fetchDeadline > 0) return usageError("--fetch-deadline is for an http(s) address only");
  const bool exchange = isExchangeFile(listPath);
  if (exchange && choice) return usageError("--encoding is for text files only");

  std::string raw;
  if (!exchange && !readListFile("import", listPath, &raw)) return 2;
  const TextEncodingChoice reading = exchange ? TextEncodingChoice::Ansi : listFileReading(&raw, choice);

  const bool playlist = !exchange && hasPlaylistExtension(listPath) && isPlaylistText(raw);
  if (playlist && choice) return usageError("--encoding is for text files only (a playlist is UTF-8 or GBK)");

  DbConnection store;
  if (!store.OpenAccessFile(storePath)) return failure(store.LastErrorText());
  CliSink sink;
  ImportOutcome outcome;
  if (exchange) {
    DbConnection exchangeConnection;
    outcome = runKavoImport(store, exchangeConnection, listPath, sink);
  } else if (playlist) {
    PlaylistKeep keep;
    const std::string lines = playlistEntryLines(raw, &keep);
    outcome = runTextImport(store, decodeImportText(lines, TextEncodingChoice::Utf8), sink, &keep);
  } else {
    outcome = runTextImport(store, decodeImportText(raw, reading), sink);
  }
  const bool closed = store.Close();
  if (!outcome.status) {
    std::printf("imported %lld of %lld\n", outcome.imported, outcome.offered);
    std::fflush(stdout);
    return failure(!sink.lastMessage().empty() ? sink.lastMessage() : outcome.status.text());
  }
  if (!closed) return failure(store.LastErrorText());
  // The rows are stored; groups the sidecar could not take are a warning.
  if (!outcome.extras) std::fprintf(stderr, "tivora-cli import: %s\n", utf8FromGbk(outcome.extras.text()).c_str());
  std::printf("imported %lld\n", outcome.imported);
  if (std::fflush(stdout) != 0) return 2;
  if (!exchange && outcome.offered == 0 && !raw.empty()) {
    reportNothingRead("import", listPath, raw, playlist ? TextEncodingChoice::Utf8 : reading);
  }
  return 0;
}

}  // namespace

void addImportCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "import",
                                 "adds the sources of a text or exchange file, or of the list an address gives, as the "
                                 "program does; prints the rows imported",
                                 kUsage);
  auto args = std::make_shared<ListFileArgs>();
  args->paths.resize(2);
  addListFileOptions(command, args.get());
  command->add_option("FILE", args->paths[0], "the store (.mdb)")->required();
  command->add_option("LIST", args->paths[1], "a text list, a playlist (.m3u, .m3u8), an exchange file (.KVB) or an http(s) address")
      ->required();
  auto deadline = std::make_shared<long>(0);
  addFetchDeadlineOption(command, deadline.get());
  setAction(command, [command, args, deadline] { return runImport(*command, *args, *deadline); });
}

}  // namespace tivora::cli
