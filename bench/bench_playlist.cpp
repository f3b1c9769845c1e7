// Prints figures for importing a playlist of 100,000 entries.
//   bench_playlist [WORK_DIR, "" for a temporary one]
// Goal: the playlist import (reader, the encoding window's UTF-8 reading,
// the text run with its reload) within 1.5x the text import of the same
// entries from a UTF-8 text file (reading, run, reload). Best of five
// rounds each, every round on a fresh store, the two taking turns at going
// first so that neither always meets a cold or a busy machine.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_import_sink.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "timed_run.h"

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 100000;

std::string name(int i) { return "频道" + std::to_string(i) + " 高清"; }
std::string address(int i) {
  return "http://stream" + std::to_string(i % 97) + ".example.cn/live/" + std::to_string(i) +
         ".m3u8?token=abcdef0123456789";
}

// The same entries as a playlist the way they are shared on the web, and as
// the UTF-8 text file the text export writes.
std::string playlistBytes() {
  std::string m3u = "#EXTM3U x-tvg-url=\"http://epg.example.cn/e.xml,http://epg2.example.cn/e.xml\"\r\n";
  for (int i = 0; i < kEntries; ++i) {
    m3u += "#EXTINF:-1 tvg-id=\"" + std::to_string(i) + "\" tvg-name=\"" + name(i) +
           "\" tvg-logo=\"http://logo.example.cn/" + std::to_string(i) + ".png\" group-title=\"卫视,高清\"," + name(i) +
           "\r\n";
    if (i % 10 == 0) m3u += "#EXTVLCOPT:http-user-agent=Mozilla/5.0\r\n";
    m3u += address(i) + "\r\n";
  }
  return m3u;
}

std::string textBytes() {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < kEntries; ++i) text += name(i) + "," + address(i) + "\r\n";
  return text;
}

// One import into a fresh store; the time covers `toWorkingText` and the run.
double importOnce(const fs::path& store, const std::function<std::string()>& toWorkingText,
                  PlaylistKeep* keep = nullptr) {
  fs::remove(store);
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(sidecarPathFor(store.string()) + tail);
  writeStoreTemplate(store.string());
  DbConnection connection;
  connection.OpenAccessFile(store.string());
  bench::BenchImportSink sink(&connection);
  ImportOutcome outcome;
  const double t = seconds([&] { outcome = runTextImport(connection, toWorkingText(), sink, keep); });
  connection.Close();
  if (!outcome.status || outcome.imported != kEntries || sink.loaded != static_cast<std::size_t>(kEntries)) {
    std::fprintf(stderr, "import failed: %lld rows\n", outcome.imported);
    return -1;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir =
      argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1]) : fs::temp_directory_path() / "tivora-bench-playlist";
  fs::create_directories(dir);
  const std::string m3u = playlistBytes();
  const std::string text = textBytes();

  double readerOnly = 1e30, playlistRun = 1e30, textRun = 1e30;
  for (int round = 0; round < 5; ++round) {
    readerOnly = std::min(readerOnly, seconds([&] {
      const std::string lines = playlistEntryLines(m3u);
      if (lines.empty()) std::fprintf(stderr, "no entries\n");
    }));
    const auto playlistImport = [&] {
      // What the playlist says is kept too, as the program's import does.
      PlaylistKeep keep;
      return importOnce(
          dir / "playlist.mdb",
          [&] {
            keep = PlaylistKeep();
            return decodeImportText(playlistEntryLines(m3u, &keep), TextEncodingChoice::Utf8);
          },
          &keep);
    };
    const auto textImport = [&] {
      return importOnce(dir / "text.mdb", [&] { return decodeImportText(text, TextEncodingChoice::Utf8); });
    };
    double p = 0, t = 0;
    if (round % 2 == 0) {
      p = playlistImport();
      t = textImport();
    } else {
      t = textImport();
      p = playlistImport();
    }
    if (p < 0 || t < 0) return 1;
    playlistRun = std::min(playlistRun, p);
    textRun = std::min(textRun, t);
  }
  std::printf("playlist of %d entries (%.1f MB): reader alone %.3f s; playlist import %.3f s, text import of the "
              "same entries %.3f s, ratio %.2f (goal <= 1.5)\n",
              kEntries, m3u.size() / 1e6, readerOnly, playlistRun, textRun, playlistRun / textRun);
  if (argc <= 1 || argv[1][0] == '\0') fs::remove_all(dir);
  return 0;
}
