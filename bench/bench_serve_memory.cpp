// The companion's peak memory while it serves a large list: a 256,000-row
// store, `tivora-cli serve` on it, ten clients fetching the whole list
// again and again while another connection appends rows (so that no
// answer can be kept and every request reads the file). Prints the serving
// process's peak resident size and how many answers came whole.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "import/url_fetch.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"

extern char** environ;

using namespace tivora;

namespace {

// About a quarter of a million rows make the list far larger than the server needs for itself, and
// ten clients keep several answers under way together, so the peak shows what serving costs.
constexpr int kRows = 256000;
constexpr int kClients = 10;
constexpr int kRounds = 4;

std::vector<NewSource> rowsFrom(int first, int count) {
  std::vector<NewSource> rows;
  rows.reserve(static_cast<std::size_t>(count));
  const std::string valid = gbkFromUtf8("有效 120MS");
  for (int i = first; i < first + count; ++i) {
    rows.push_back({gbkFromUtf8("频道") + std::to_string(i),
                    "http://10.0." + std::to_string(i % 250) + "." + std::to_string(i % 199) + "/live/" +
                        std::to_string(i) + ".m3u8",
                    "2026-12-15 10:00:00", valid});
  }
  return rows;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tivora-bench-serve-memory";
  // The early returns below leave the directory behind, so clear whatever an earlier run left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "store.mdb").string();
  {
    DbConnection c;
    if (!writeStoreTemplate(path) || !c.OpenAccessFile(path)) return 1;
    std::vector<long long> ids;
    if (!SourceRepository(c).appendBatch(rowsFrom(0, kRows), &ids)) return 1;
    c.Close();
  }
  std::printf("store: %d rows, %.1f MB\n", kRows, std::filesystem::file_size(path) / 1048576.0);

  // The companion, its address read from its first line.
  int out[2];
  if (::pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string cli = TIVORA_CLI, serve = "serve", listen = "--listen", where = "127.0.0.1:0";
  std::string file = path;
  // posix_spawn wants writable char pointers, so the words live in local strings that outlast the
  // call. Port 0 lets the system pick a free port, which is why the address has to be read back.
  char* argv[] = {cli.data(), serve.data(), file.data(), listen.data(), where.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) return 1;
  // The parent's copy of the write end is closed by now, so a child that exits without printing a
  // line ends this loop at end of file instead of leaving it waiting.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "serving ";
  if (line.rfind(prefix, 0) != 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  // The rest of the line is taken whole as the list's address, so it must not carry a query of its
  // own.
  const std::string url = line.substr(prefix.size()) + "?all=1";

  std::atomic<bool> done{false};
  std::atomic<int> appended{0};
  // The writer uses its own connection and numbers on from the stored rows: batch 0 is 256000 to
  // 256049, batch 1 starts at 256050. Only batches that went in are counted.
  std::thread writer([&] {
    DbConnection w;
    if (!w.OpenAccessFile(path)) return;
    for (int batch = 0; !done; ++batch) {
      std::vector<long long> ids;
      if (!SourceRepository(w).appendBatch(rowsFrom(kRows + batch * 50, 50), &ids)) break;
      appended += 50;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    w.Close();
  });
  std::atomic<int> answered{0}, failed{0};
  std::atomic<long long> bytes{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const FetchResult r = fetchUrl(url, {}, {}, StopToken());
        if (r.ok()) {
          ++answered;
          // Each whole answer overwrites the last, so this ends as the size of whichever was
          // stored last, not a sum.
          bytes = static_cast<long long>(r.bytes.size());
        } else {
          ++failed;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Set only after every client has finished, so appends can go on for the whole measurement; the
  // join lets the writer close the store before the directory is removed.
  done = true;
  writer.join();
  ::kill(pid, SIGTERM);
  int status = 0;
  // wait4 both reaps the server and fills in that one process's usage, which waitpid would not
  // give.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  std::printf("%d clients x %d rounds of GET /live.m3u?all=1 while %d rows were appended: %d answered, %d failed, "
              "%.1f s (last answer %.1f MB)\n",
              kClients, kRounds, appended.load(), answered.load(), failed.load(), seconds, bytes.load() / 1048576.0);
  // Linux gives ru_maxrss in kilobytes: 524288 prints as 512 MB.
  std::printf("peak resident size of tivora-cli serve: %.0f MB\n", usage.ru_maxrss / 1024.0);
  std::filesystem::remove_all(dir);
  // The server must also end on SIGTERM with exit code 0; death by a signal makes WIFEXITED false
  // and fails the bench.
  return failed == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
