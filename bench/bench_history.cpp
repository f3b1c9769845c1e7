// Prints figures for the check history.
//   bench_history [WORK_DIR, "" for a temporary one] [--reuse]
// With --reuse and a WORK_DIR that holds the files of an earlier run, only
// the reload figures are taken again.
// Goals: keeping a check in the history adds under 1 ms per verdict; with
// 100,000 sources and 30 checks each (3,000,000 kept checks) the reload
// with the stability column takes under 1.5x the reload without it, and the
// sidecar stays under 200 MB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/file_places.h"
#include "listview/list_loading.h"
#include "listview/source_grid.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/stability_reader.h"
#include "store/source_repository.h"
#include "store/source_store.h"

using namespace tivora;
namespace fs = std::filesystem;

namespace {

// Times kChecks this gives the 3,000,000 checks of the large run. The batches of 50,000 below
// divide one round of kSources exactly, so a change here also changes how the batches fall.
constexpr int kSources = 100000;
constexpr int kChecks = 30;

double seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds a repeatable check from the id and round k alone, so runs are comparable. One in four is
// Invalid and keeps the record's default delay, size and bitrate. For id 5 and k 2, 7 % 4 is 3, so
// it is Valid, with delay 200 + 37 = 237 and bitrate 1,505,000. Delays stay within 200 to 1099.
CheckRecord checkOf(long long id, const std::string& address, long long at, int k) {
  CheckRecord r;
  r.id = id;
  r.addressKey = addressKey(address);
  r.atMs = at;
  r.outcome = (id + k) % 4 == 0 ? CheckOutcome::Invalid : CheckOutcome::Valid;
  if (r.outcome == CheckOutcome::Valid) {
    r.delayMs = 200 + (id * 7 + k) % 900;
    r.width = 1280;
    r.height = 720;
    r.bitrate = 1500000 + (id % 1000) * 1000;
  }
  return r;
}

// The table rows and the check records must both take their address from here, since checkOf
// derives the record's addressKey from it.
std::string addressOf(int i) { return "http://stream" + std::to_string(i % 97) + ".example.cn/live/" + std::to_string(i) + ".m3u8"; }

// Gives 0 for a file that can't be measured, so a "-wal" file that is not there simply adds
// nothing to the sum.
long long fileSize(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<long long>(n);
}

// The fastest of three reloads' row building, in seconds.
double reloadSeconds(DbConnection& store) {
  double best = 1e9;
  std::vector<GridRow> rows;
  for (int i = 0; i < 3; ++i) {
    StoreStatus extras;
    const double t = seconds([&] {
      if (!buildGridRows(store, &rows, &extras)) std::fprintf(stderr, "reload failed\n");
    });
    best = std::min(best, t);
  }
  return best;
}

void reloadFigures(DbConnection& store, const std::string& sidecar) {
  // The sidecar's side alone: opened, and every source's outcomes read in
  // ID order as a reload asks for them.
  std::vector<SourceRecord> records;
  if (!SourceRepository(store).loadAll(&records)) std::fprintf(stderr, "table read failed\n");
  std::size_t known = 0;
  double readOnly = 1e9;
  for (int i = 0; i < 3; ++i) {
    readOnly = std::min(readOnly, seconds([&] {
      SourceGroups groups;
      StabilityReader stability;
      if (!sidecarLoadExtras(store, &groups, &stability)) std::fprintf(stderr, "sidecar read failed\n");
      known = 0;
      for (const SourceRecord& r : records) {
        if (stability.recentOf(r.id, r.address)) ++known;
      }
    }));
  }
  std::printf("stability of %zu sources read in %.3f s\n", known, readOnly);
  // With and without in turns, the fastest of each: whichever ran first
  // in the process would pay for growing the heap.
  const std::string aside = sidecar + ".aside";
  double with = 1e9;
  double without = 1e9;
  for (int round = 0; round < 3; ++round) {
    with = std::min(with, reloadSeconds(store));
    fs::rename(sidecar, aside);
    fs::remove(sidecar + "-wal");
    fs::remove(sidecar + "-shm");
    without = std::min(without, reloadSeconds(store));
    fs::rename(aside, sidecar);
  }
  std::printf("reload rows: %.3f s with stability, %.3f s without: %.2fx (goal < 1.5x)\n", with, without,
              with / without);
}

}  // namespace

int main(int argc, char** argv) {
  const bool temporary = argc < 2 || std::string(argv[1]).empty();
  fs::path dir = temporary ? fs::temp_directory_path() / ("tivora-bench-history-" + std::to_string(::getpid()))
                           : fs::path(argv[1]);
  fs::create_directories(dir);
  const std::string storePath = (dir / "s.mdb").string();
  const std::string sidecar = sidecarPathFor(storePath);
  // If either file is missing, --reuse falls through to a full run, which deletes what is left and
  // builds both anew.
  if (argc > 2 && std::string(argv[2]) == "--reuse" && fs::exists(storePath) && fs::exists(sidecar)) {
    DbConnection store;
    if (!openSourceStore(store, storePath)) return 1;
    reloadFigures(store, sidecar);
    store.Close();
    return 0;
  }
  fs::remove(storePath);
  fs::remove(sidecar);
  if (!writeStoreTemplate(storePath)) return 1;
  DbConnection store;
  if (!openSourceStore(store, storePath)) return 1;

  std::vector<NewSource> records;
  records.reserve(kSources);
  // 100,000 sources share 5,000 names, 20 to a name, while each address is unique.
  for (int i = 0; i < kSources; ++i) records.push_back({"channel" + std::to_string(i % 5000), addressOf(i), "t", ""});
  // Later steps pair ids[i] with addressOf(i), so the ids must come back in the order of the
  // records.
  std::vector<long long> ids;
  const double appendSeconds = seconds([&] {
    if (!SourceRepository(store).appendBatch(records, &ids)) std::fprintf(stderr, "append failed\n");
  });
  std::printf("table: %d sources appended in %.2f s\n", kSources, appendSeconds);

  // One check per verdict, as a run keeps them: a small sidecar first.
  {
    CheckHistoryLog log(store);
    constexpr int kVerdicts = 2000;
    const double t = seconds([&] {
      for (int i = 0; i < kVerdicts; ++i) {
        RecentOutcomes recent;
        // 2,000 verdicts over the first 500 sources give each four checks, with rising times.
        log.append(checkOf(ids[static_cast<std::size_t>(i % 500)], addressOf(i % 500), 1000 + i, i), kChecks, &recent);
      }
    });
    std::printf("history per verdict (small sidecar): %.3f ms (goal < 1 ms)\n", t * 1000 / kVerdicts);
  }

  // 30 checks of every source, written in large batches.
  {
    std::unique_ptr<SidecarRepository> repo;
    if (!SidecarRepository::open(sidecar, SidecarRepository::OpenMode::CreateIfMissing, &repo)) return 1;
    const double t = seconds([&] {
      std::vector<CheckRecord> batch;
      // Rounds are the outer loop, so the checks of one source are written far apart, as repeated
      // runs over the whole list would leave them.
      for (int k = 0; k < kChecks; ++k) {
        for (int i = 0; i < kSources; ++i) {
          batch.push_back(checkOf(ids[static_cast<std::size_t>(i)], addressOf(i), 100000 + k, k));
          if (batch.size() == 50000) {
            repo->appendHistory(batch, kChecks);
            batch.clear();
          }
        }
      }
      // Writes the remainder. With the present constants 60 full batches cover everything and this
      // one is empty.
      repo->appendHistory(batch, kChecks);
    });
    std::vector<CheckRecord> all;
    repo->loadHistory(0, 0, &all);
    std::printf("history: %zu checks kept, written in %.1f s\n", all.size(), t);
  }
  {
    CheckHistoryLog log(store);
    constexpr int kVerdicts = 2000;
    const double t = seconds([&] {
      for (int i = 0; i < kVerdicts; ++i) {
        // The step of 37 spreads the verdicts over 2,000 different sources: the last is 1999 * 37
        // = 73,963, still below kSources.
        const int s = (i * 37) % kSources;
        log.append(checkOf(ids[static_cast<std::size_t>(s)], addressOf(s), 900000 + i, i), kChecks);
      }
    });
    std::printf("history per verdict (3M checks kept): %.3f ms (goal < 1 ms)\n", t * 1000 / kVerdicts);
  }
  {
    // Folds the write-ahead log in, so the file's size is what stays.
    std::unique_ptr<SidecarRepository> repo;
    SidecarRepository::open(sidecar, SidecarRepository::OpenMode::ExistingOnly, &repo);
  }
  const long long bytes = fileSize(sidecar) + fileSize(sidecar + "-wal");
  std::printf("sidecar: %.1f MB (goal < 200 MB)\n", static_cast<double>(bytes) / 1e6);

  reloadFigures(store, sidecar);
  store.Close();
  // A WORK_DIR given by the caller is kept, which is what makes --reuse possible.
  if (temporary) fs::remove_all(dir);
  return 0;
}
