// Figures for lists over the network, on loopback:
//   - /live.m3u of a 100,000-row store (goal: under 0.3 s), read from the
//     file (the companion) and through the program's connection, built
//     afresh after a write and given again while the store is at rest;
//   - 50 clients at once, a bounded number of rounds, with the store at
//     rest and while verdicts are written: all answered;
//   - import from a local address against the same bytes as a file
//     (goal: within 1.2x), the server building the list for the request
//     and giving the one it kept.
#include <algorithm>
#include <atomic>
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
#include "store/sidecar/sidecar_upkeep.h"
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
    if (!SourceRepository(c).appendBatch(rows, &ids)) return 1;
    std::vector<SourceGroup> groups;
    for (int i = 0; i < kRows; ++i) groups.push_back({ids[i], rows[i].address, gbkFromUtf8("分组") + std::to_string(i / 1000)});
    if (!sidecarStoreGroups(c, groups)) return 1;
    c.Close();
  }
  std::printf("store: %d rows, %.1f MB\n", kRows, std::filesystem::file_size(path) / 1048576.0);

  ListServerOptions options;
  options.port = 0;
  // Every client here comes from 127.0.0.1, which a limit per address
  // would count as one client.
  options.perClientLimit = 0;
  DbConnection writer;
  if (!writer.OpenAccessFile(path)) return 1;
  std::vector<SourceRecord> records;
  if (!SourceRepository(writer).loadAll(&records)) return 1;
  const std::string verdicts[] = {gbkFromUtf8("有效 80MS"), gbkFromUtf8("有效 120MS")};
  int writes = 0;
  // A verdict written through the program's connection, as a check run does.
  const auto writeVerdict = [&] {
    ++writes;
    return static_cast<bool>(SourceRepository(writer).updateVerdict(records[0].id, verdicts[writes % 2]));
  };
  const auto bestOf5 = [&](const std::string& url, bool writeFirst, std::size_t* bytes) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      if (writeFirst && !writeVerdict()) return -1.0;
      const auto t0 = std::chrono::steady_clock::now();
      const FetchResult r = fetchUrl(url, {}, {}, StopToken());
      best = std::min(best, since(t0));
      if (!r.ok()) return -1.0;
      if (bytes != nullptr) *bytes = r.bytes.size();
    }
    return best;
  };

  ListServer server;
  if (!server.start(options, rowsOfStoreFile(path))) return 1;
  ListServer own;
  if (!own.start(options, rowsOfConnection(writer))) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string ownBase = "http://127.0.0.1:" + std::to_string(own.port());
  for (const char* what : {"/live.m3u", "/live.m3u?all=1"}) {
    std::size_t bytes = 0;
    const double built = bestOf5(base + what, true, &bytes);
    if (built < 0) return 1;
    std::printf("GET %-16s from the file, after a write: best of 5 %.3f s (%zu bytes; goal < 0.3 s)\n", what, built,
                bytes);
  }
  const double ownBuilt = bestOf5(ownBase + "/live.m3u", true, nullptr);
  if (ownBuilt < 0) return 1;
  std::printf("GET /live.m3u        through the program's connection, after a write: best of 5 %.3f s\n", ownBuilt);
  // A file written within the last two seconds is not trusted to show a
  // further write: the kept answers count from then on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const double kept = bestOf5(base + "/live.m3u", false, nullptr);
  const double ownKept = bestOf5(ownBase + "/live.m3u", false, nullptr);
  if (kept < 0 || ownKept < 0) return 1;
  std::printf("GET /live.m3u        at rest: from the file %.3f s, through the program's connection %.3f s (best of 5)\n",
              kept, ownKept);

  // 50 clients at once, three rounds: at rest, then while verdicts are written.
  constexpr int kClients = 50, kRounds = 3;
  int totalFailed = 0;
  for (const bool writing : {false, true}) {
    std::atomic<bool> done{false};
    std::thread verdictWriter;
    const int writesBefore = writes;
    if (writing) {
      verdictWriter = std::thread([&] {
        while (!done) {
          if (!writeVerdict()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    int answered = 0, failed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::thread> clients;
      std::vector<int> ok(kClients, 0);
      for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] { ok[i] = fetchUrl(base + "/live.m3u", {}, {}, StopToken()).ok() ? 1 : 0; });
      }
      for (std::thread& t : clients) t.join();
      for (int v : ok) (v ? answered : failed) += 1;
    }
    const double seconds = since(t0);
    done = true;
    if (verdictWriter.joinable()) verdictWriter.join();
    totalFailed += failed;
    std::printf("%d clients at once x %d rounds, %s: %d answered, %d failed, %.2f s", kClients, kRounds,
                writing ? "verdicts written meanwhile" : "store at rest", answered, failed, seconds);
    if (writing) std::printf(" (%d verdicts written)", writes - writesBefore);
    std::printf("\n");
  }
  own.stop();
  writer.Close();

  // Import from a local address against the same bytes as a file.
  const FetchResult list = fetchUrl(base + "/live.txt?all=1", {}, {}, StopToken());
  if (!list.ok()) return 1;
  server.stop();
  // At rest again after the writes above, so that the second import of each
  // round is given the kept list.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string target = (dir / "target.mdb").string();
  double fileSeconds = 1e9, builtSeconds = 1e9, keptSeconds = 1e9;
  QuietSink sink;
  const auto importFrom = [&](const std::string& url, double* best) {
    DbConnection d;
    if (!freshStore(target, d)) return false;
    const auto t1 = std::chrono::steady_clock::now();
    if (!runAddressImport(d, url, {}, std::nullopt, sink, StopToken()).import.status) return false;
    *best = std::min(*best, since(t1));
    d.Close();
    return true;
  };
  double fetchSeconds = 1e9;
  for (int i = 0; i < 5; ++i) {
    DbConnection c;
    if (!freshStore(target, c)) return 1;
    const auto t1 = std::chrono::steady_clock::now();
    // As the file import takes it: read, decode as chosen, run.
    const std::string text = decodeImportText(list.bytes, TextEncodingChoice::Utf8);
    if (!runTextImport(c, text, sink).status) return 1;
    fileSeconds = std::min(fileSeconds, since(t1));
    c.Close();
    // A server started afresh has kept nothing: it builds the list for the first request.
    ListServer listServer;
    if (!listServer.start(options, rowsOfStoreFile(path))) return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(listServer.port()) + "/live.txt?all=1";
    if (!importFrom(url, &builtSeconds) || !importFrom(url, &keptSeconds)) return 1;
    const auto t2 = std::chrono::steady_clock::now();
    if (!fetchUrl(url, {}, {}, StopToken()).ok()) return 1;
    fetchSeconds = std::min(fetchSeconds, since(t2));
  }
  std::printf("import of %d lines: as a file %.3f s; from a local address, the list built for it %.3f s (%.2fx), "
              "the list kept %.3f s (%.2fx; goal within 1.2x)\n",
              kRows, fileSeconds, builtSeconds, builtSeconds / fileSeconds, keptSeconds, keptSeconds / fileSeconds);
  std::printf("  (best of 5 each; fetching the kept list alone %.3f s)\n", fetchSeconds);
  std::filesystem::remove_all(dir);
  return totalFailed == 0 ? 0 : 1;
}
