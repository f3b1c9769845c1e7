// A program that shuts down while a job appends 100,000 rows in batches:
// shutdown_child STORE.mdb BATCH DELAY_MS (cooperative|stubborn)
// Prints "ended" or "cut-off" and leaves the way the program does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "common/gbk.h"
#include "store/source_repository.h"
#include "store/source_store.h"

int main(int argc, char** argv) {
  using namespace tivora;
  if (argc != 5) return 2;
  const std::string path = argv[1];
  const int batchSize = std::atoi(argv[2]);
  const int delayMs = std::atoi(argv[3]);
  const bool stubborn = std::string(argv[4]) == "stubborn";
  auto context = std::make_unique<AppContext>();
  ensureStoreFile(path);
  if (!openSourceStore(path)) return 3;
  context->jobs.start("import", [&](const StopToken& stop) {
    SourceRepository repository(SourceStore());
    std::vector<NewSource> batch;
    for (int done = 0; done < 100000; done += batchSize) {
      if (stop.stopRequested() && !stubborn) return;
      batch.clear();
      for (int i = 0; i < batchSize; ++i) {
        const std::string n = std::to_string(done + i);
        batch.push_back({gbkFromUtf8("频道") + n, "http://127.0.0.1/" + n, "2026-12-16 09:00:00", ""});
      }
      if (!repository.appendBatch(batch)) return;  // the store closed under it
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const bool ended = context->shutdown(std::chrono::milliseconds(1500));
  std::printf("%s\n", ended ? "ended" : "cut-off");
  std::fflush(nullptr);
  if (!ended) std::_Exit(0);
  context.reset();
  return 0;
}
