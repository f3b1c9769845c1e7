// Prints figures for the two exports of 100,000 grid rows.
//   bench_export [ROWS]
// Goals: the text export under 0.3 s with its allocations peaking within 2x
// the file's size; the .KVB export within 1.5x `tivora-cli db append` of the
// same rows, with no grid reader held up long meanwhile.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "export/grid_row_source.h"
#include "export/kavo_export.h"
#include "export/text_export.h"
#include "listview/source_grid.h"
#include "store/db_connection.h"
#include "timed_run.h"

namespace {

// Live and peak bytes handed out by operator new while counting is on.
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
std::atomic<bool> gCounting{false};

void* counted(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  if (gCounting.load(std::memory_order_relaxed)) {
    const long long live = gLive.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
  }
  return static_cast<char*>(p) + 16;
}
void uncounted(void* q) {
  if (!q) return;
  void* p = static_cast<char*>(q) - 16;
  if (gCounting.load(std::memory_order_relaxed)) gLive.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path dir = fs::temp_directory_path() / ("tivora-bench-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  SourceGrid grid;
  std::vector<GridRow> rows;
  std::string appendInput;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GridRow& r = rows.emplace_back();
    r.id = i + 1;
    r.text[0] = formatInteger(i + 1);
    r.text[1] = gbkFromUtf8("频道" + std::to_string(i) + " 高清");
    r.text[2] = "rtmp://host" + std::to_string(i % 977) + ".example.net/live/stream" + std::to_string(i);
    r.text[3] = "2024-05-01 08:00:00";
    r.text[4] = gbkFromUtf8(i % 3 ? "有效 85MS" : "失效");
    r.text[5] = formatInteger(i + 1);
    appendInput += utf8FromGbk(r.text[1]) + "\t" + r.text[2] + "\t" + r.text[3] + "\t" + utf8FromGbk(r.text[4]) + "\n";
  }
  grid.replaceRows(std::move(rows));
  GridRowSource source(grid);

  // Text export: best of five, then one counted run.
  const std::string textBase = (dir / "list").string();
  double textBest = 1e30;
  for (int run = 0; run < 5; ++run) {
    textBest = std::min(textBest, seconds([&] { runTextExport(source, {}, textBase, ",", "txt", {}); }));
  }
  gLive = 0;
  gPeak = 0;
  gCounting = true;
  runTextExport(source, {}, textBase, ",", "txt", {});
  gCounting = false;
  const auto fileSize = static_cast<double>(fs::file_size(dir / "list.txt"));
  std::printf("text export, %d rows: %.3f s (best of 5); file %.1f MB; peak allocations %.2fx the file\n", count,
              textBest, fileSize / 1e6, static_cast<double>(gPeak.load()) / fileSize);

  // .KVB export, with a reader that keeps asking the grid for its row count
  // (as painting does) and notes its longest wait.
  std::atomic<bool> done{false};
  std::atomic<double> longestWait{0};
  std::thread reader([&] {
    while (!done) {
      const double w = seconds([&] { (void)grid.rowCount(); });
      if (w > longestWait.load()) longestWait = w;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The same reader with nothing else running: what the machine alone costs.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idleWait = longestWait.exchange(0);
  DbConnection exchange;
  double kvbBest = 1e30;
  for (int run = 0; run < 3; ++run) {
    kvbBest = std::min(kvbBest, seconds([&] {
                         const ExportOutcome o =
                             runKavoExport(source, {}, (dir / "list").string(), exchange, {});
                         if (!o.status) std::fprintf(stderr, "kvb export failed: %s\n", utf8FromGbk(o.status.text()).c_str());
                       }));
  }
  done = true;
  reader.join();

  // The same rows through `tivora-cli db append`.
  {
    std::ofstream(dir / "rows.txt", std::ios::binary) << appendInput;
  }
  const std::string appendFile = (dir / "append.mdb").string();
  double appendBest = 1e30;
  for (int run = 0; run < 3; ++run) {
    fs::remove(appendFile);
    const std::string create = std::string(TIVORA_CLI) + " db create '" + appendFile + "'";
    const std::string append = std::string(TIVORA_CLI) + " db append '" + appendFile + "' < '" +
                               (dir / "rows.txt").string() + "' > /dev/null";
    if (std::system(create.c_str()) != 0) return 1;
    appendBest = std::min(appendBest, seconds([&] {
                            if (std::system(append.c_str()) != 0) std::fprintf(stderr, "db append failed\n");
                          }));
  }
  std::printf(".KVB export, %d rows: %.3f s (best of 3); tivora-cli db append: %.3f s; ratio %.2f\n", count, kvbBest,
              appendBest, kvbBest / appendBest);
  std::printf("longest wait of a grid reader during the .KVB exports: %.1f ms (%.1f ms with nothing running)\n",
              longestWait.load() * 1000, idleWait * 1000);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
