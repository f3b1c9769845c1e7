// Figures for lists over the network, on loopback:
//   - /live.m3u of a 100,000-row store (goal: under 0.3 s), read from the
//     file (the companion) and through the program's connection;
//   - 50 clients at once, a bounded number of rounds: all answered;
//   - import from a local address against the same bytes as a file
//     (goal: within 1.2x).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "export/list_server.h"
#include "import/address_import.h"
#include "import/import_run.h"
#include "store/db_connection.h"
#include "store/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"

using namespace tivora;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Drops status and message texts and leaves textRowsStored as the base class has it. Both import
// timings use this sink, so they are measured alike.
class QuietSink final : public ImportSink {
 public:
  void status(const std::string&) override {}
  void message(const std::string&) override {}
};

// The sidecar goes too, or groups of an earlier store would sit beside the new file. Removing a
// file that is not there is no error, and opening is tried only once the template is written. On
// success c is left open.
bool freshStore(const std::string& path, DbConnection& c) {
  std::filesystem::remove(path);
  std::filesystem::remove(sidecarPathFor(path));
  return writeStoreTemplate(path) && c.OpenAccessFile(path);
}

}  // namespace

// A step that fails ends the program with 1 and leaves the work files behind; freshStore clears
// the stores at the next run.
int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tivora-bench-serve";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "store.mdb").string();
  constexpr int kRows = 100000;
  {
    DbConnection c;
    if (!freshStore(path, c)) return 1;
    std::vector<NewSource> rows;
    rows.reserve(kRows);
    const std::string valid = gbkFromUtf8("有效 120MS"), invalid = gbkFromUtf8("失效");
    for (int i = 0; i < kRows; ++i) {
      rows.push_back({gbkFromUtf8("频道") + std::to_string(i), "http://10.0.0." + std::to_string(i % 250) + "/live/" +
                      std::to_string(i) + ".m3u8", "2024", i % 2 == 0 ? valid : invalid});
    }
    std::vector<long long> ids;
    // The IDs are expected in the order of rows, as ids[i] is paired with rows[i].address below.
    if (!SourceRepository(c).appendBatch(rows, &ids)) return 1;
    std::vector<SourceGroup> groups;
    // Whole division gives 100 groups of 1,000 rows: row 2,500 goes into group 2.
    for (int i = 0; i < kRows; ++i) groups.push_back({ids[i], rows[i].address, gbkFromUtf8("分组") + std::to_string(i / 1000)});
    if (!sidecarStoreGroups(c, groups)) return 1;
    c.Close();
  }
  std::printf("store: %d rows, %.1f MB\n", kRows, std::filesystem::file_size(path) / 1048576.0);

  ListServerOptions options;
  // Port 0 lets the system pick a free port, so the servers here can share these options even
  // while two run at once. The number is known only after start, through port().
  options.port = 0;
  ListServer server;
  if (!server.start(options, rowsOfStoreFile(path))) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (const char* what : {"/live.m3u", "/live.m3u?all=1"}) {
    double best = 1e9;
    std::size_t bytes = 0;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const FetchResult r = fetchUrl(base + what, {}, {}, StopToken());
      best = std::min(best, since(t0));
      if (!r.ok()) return 1;
      bytes = r.bytes.size();
    }
    std::printf("GET %-16s from the file: best of 5 %.3f s (%zu bytes; goal < 0.3 s)\n", what, best, bytes);
  }
  {
    DbConnection c;
    if (!c.OpenAccessFile(path)) return 1;
    ListServer own;
    if (!own.start(options, rowsOfConnection(c))) return 1;
    const std::string ownBase = "http://127.0.0.1:" + std::to_string(own.port());
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!fetchUrl(ownBase + "/live.m3u", {}, {}, StopToken()).ok()) return 1;
      best = std::min(best, since(t0));
    }
    std::printf("GET /live.m3u        through the program's connection: best of 5 %.3f s\n", best);
    // Stopped before the connection it reads its rows through is closed.
    own.stop();
    c.Close();
  }

  // 50 clients at once, three rounds.
  constexpr int kClients = 50, kRounds = 3;
  int answered = 0, failed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> clients;
    // One int per thread, so no two threads write the same object. vector<bool> would pack
    // neighbours together, and the writes would race.
    std::vector<int> ok(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
      // i is taken by value because the loop changes it; ok can be taken by reference because the
      // threads are joined before it goes out of scope.
      clients.emplace_back([&, i] { ok[i] = fetchUrl(base + "/live.m3u", {}, {}, StopToken()).ok() ? 1 : 0; });
    }
    for (std::thread& t : clients) t.join();
    // The condition picks which of the two counters is raised.
    for (int v : ok) (v ? answered : failed) += 1;
  }
  std::printf("%d clients at once x %d rounds: %d answered, %d failed, %.2f s\n", kClients, kRounds, answered, failed,
              since(t0));

  // Import from a local address against the same bytes as a file.
  const FetchResult list = fetchUrl(base + "/live.txt?all=1", {}, {}, StopToken());
  if (!list.ok()) return 1;
  // list already holds the bytes for the file side, so this server is done; the address side gets
  // a new one.
  server.stop();
  ListServer listServer;
  if (!listServer.start(options, rowsOfStoreFile(path))) return 1;
  const std::string url = "http://127.0.0.1:" + std::to_string(listServer.port()) + "/live.txt?all=1";
  const std::string target = (dir / "target.mdb").string();
  double fileSeconds = 1e9, addressSeconds = 1e9;
  QuietSink sink;
  for (int i = 0; i < 3; ++i) {
    DbConnection c;
    // Both halves write to an equally empty store, created outside the clock.
    if (!freshStore(target, c)) return 1;
    auto t1 = std::chrono::steady_clock::now();
    // As the file import takes it: read, decode as chosen, run.
    const std::string text = decodeImportText(list.bytes, TextEncodingChoice::Utf8);
    if (!runTextImport(c, text, sink).status) return 1;
    fileSeconds = std::min(fileSeconds, since(t1));
    // Closed before freshStore deletes the same file for the address half.
    c.Close();
    DbConnection d;
    if (!freshStore(target, d)) return 1;
    t1 = std::chrono::steady_clock::now();
    if (!runAddressImport(d, url, {}, std::nullopt, sink, StopToken()).import.status) return 1;
    addressSeconds = std::min(addressSeconds, since(t1));
    d.Close();
  }
  std::printf("import of %d lines: as a file %.3f s, from a local address %.3f s (%.2fx; goal within 1.2x)\n", kRows,
              fileSeconds, addressSeconds, addressSeconds / fileSeconds);
  std::printf("  (the address time includes building the list on the serving side)\n");
  std::filesystem::remove_all(dir);
  // Here only unanswered clients make the exit status 1; a missed time goal shows in the printed
  // figures alone.
  return failed == 0 ? 0 : 1;
}
