// Prints figures for importing a 20,000-entry playlist whose entries carry
// attributes (as public playlists do, and a heavier mix with option lines
// on every entry), against the same entries with a bare #EXTINF line each.
//   bench_playlist_attributes [WORK_DIR, "" for a temporary one]
// Goal: with the usual attributes within 1.3x the time without. Both are the whole
// import the program makes of a playlist file: what it says kept
// (the keep of playlistEntryLines), the entry lines, their UTF-8 reading, the text run with
// its sidecar writes and the reload. Best of five rounds each, every round
// on a fresh store and sidecar, the mixes taking turns at going first.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_import_sink.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/db_connection.h"
#include "store/source_store.h"
#include "timed_run.h"

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 20000;

std::string name(int i) { return "频道" + std::to_string(i) + " 高清"; }
std::string address(int i) {
  return "http://stream" + std::to_string(i % 97) + ".example.cn/live/" + std::to_string(i) + ".m3u8";
}

enum class Mix { Bare, Usual, Heavy };

// Bare: "#EXTINF:-1,NAME" and the address. Usual: what public playlists
// carry on every entry (tvg-id, tvg-name, tvg-logo, group-title), catch-up
// attributes on one entry in five and a User-Agent line on one in ten.
// Heavy: seven attributes and two option lines on every entry.
std::string playlist(Mix mix) {
  std::string m3u = mix == Mix::Bare ? "#EXTM3U\n" : "#EXTM3U x-tvg-url=\"http://epg.example.cn/e.xml\"\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    switch (mix) {
      case Mix::Bare:
        m3u += "#EXTINF:-1," + name(i) + "\n";
        break;
      case Mix::Usual:
        m3u += "#EXTINF:-1 tvg-id=\"ch" + n + ".cn\" tvg-name=\"" + name(i) + "\" tvg-logo=\"http://logo.example.cn/" +
               n + ".png\"" + (i % 5 == 0 ? " catchup=\"append\" catchup-days=\"7\"" : "") + " group-title=\"卫视\"," +
               name(i) + "\n";
        if (i % 10 == 0) m3u += "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux x86_64)\n";
        break;
      case Mix::Heavy:
        m3u += "#EXTINF:-1 tvg-id=\"ch" + n + ".cn\" tvg-name=\"" + name(i) + "\" tvg-logo=\"http://logo.example.cn/" +
               n + ".png\" tvg-chno=\"" + n + "\" catchup=\"append\" catchup-days=\"7\" catchup-source=\"?utc={utc}\"," +
               name(i) + "\n#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux x86_64)\n"
               "#EXTVLCOPT:http-referrer=http://www.example.cn/\n";
        break;
    }
    m3u += address(i) + "\n";
  }
  return m3u;
}

double importOnce(const fs::path& store, const std::string& raw) {
  fs::remove(store);
  const std::string sidecar = sidecarPathFor(store.string());
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(sidecar + tail);
  writeStoreTemplate(store.string());
  DbConnection connection;
  connection.OpenAccessFile(store.string());
  bench::BenchImportSink sink(&connection);
  ImportOutcome outcome;
  const double t = seconds([&] {
    PlaylistKeep keep;
    const std::string lines = playlistEntryLines(raw, &keep);
    outcome = runTextImport(connection, decodeImportText(lines, TextEncodingChoice::Utf8), sink, &keep);
  });
  connection.Close();
  if (!outcome.status || !outcome.extras || outcome.imported != kEntries) {
    std::fprintf(stderr, "import failed: %lld rows\n", outcome.imported);
    return -1;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1])
                                                      : fs::temp_directory_path() / "tivora-bench-playlist-attributes";
  fs::create_directories(dir);
  const std::string bare = playlist(Mix::Bare);
  const std::string usual = playlist(Mix::Usual);
  const std::string heavy = playlist(Mix::Heavy);
  double tBare = 1e30, tUsual = 1e30, tHeavy = 1e30;
  for (int round = 0; round < 5; ++round) {
    // Each mix goes first in turn.
    const std::pair<const std::string*, double*> order[] = {{&bare, &tBare}, {&usual, &tUsual}, {&heavy, &tHeavy}};
    for (int k = 0; k < 3; ++k) {
      const auto& [raw, best] = order[(round + k) % 3];
      const double t = importOnce(dir / "list.mdb", *raw);
      if (t < 0) return 1;
      *best = std::min(*best, t);
    }
  }
  std::printf("playlist of %d entries: without attributes (%.1f MB) %.3f s; usual attributes (%.1f MB) %.3f s, "
              "ratio %.2f (goal <= 1.3); heavy attributes and option lines (%.1f MB) %.3f s, ratio %.2f\n",
              kEntries, bare.size() / 1e6, tBare, usual.size() / 1e6, tUsual, tUsual / tBare, heavy.size() / 1e6, tHeavy,
              tHeavy / tBare);
  if (argc <= 1 || argv[1][0] == '\0') fs::remove_all(dir);
  return 0;
}
