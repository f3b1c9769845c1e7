// Ending the program while an import job writes: the process ends within
// the bounded wait and the store holds whole batches only.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/support/run_command.h"

namespace tivora::testing {
namespace {

// Runs the child program in both modes and then inspects the store file it leaves. The cooperative
// job returns between batches once a stop is requested, so shutdown reports true. The stubborn one
// keeps appending, the 1500 ms wait runs out, and the child leaves through _Exit without running
// destructors, possibly in the middle of a batch.
TEST(Shutdown, AJobCutOffAtExitLeavesWholeBatchesInACheckedFile) {
  struct Case {
    const char* mode;
    int delayMs;
  };
  for (const Case& c : {Case{"cooperative", 400}, Case{"stubborn", 400}}) {
    SCOPED_TRACE(c.mode);
    char pattern[] = "/tmp/tivora-shutdown-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string store = (dir / "节目源.mdb").string();
    constexpr int kBatch = 500;

    const auto t0 = std::chrono::steady_clock::now();
    const testsupport::CommandResult run = testsupport::runCommand(
        {TIVORA_SHUTDOWN_CHILD, store, std::to_string(kBatch), std::to_string(c.delayMs), c.mode});
    // Covers process start, store creation, the 400 ms delay and the wait.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.mode) == std::string("stubborn") ? "cut-off\n" : "ended\n");
    EXPECT_LT(seconds, 6.0);  // the wait is bounded (1.5 s), not the import's length

    // The check comes before this test opens the file, so it sees the file as the child left it.
    const testsupport::CommandResult check = testsupport::runCommand({TIVORA_CLI, "db", "check", store});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    DbConnection connection;
    ASSERT_TRUE(connection.OpenAccessFile(store)) << connection.LastErrorText();
    std::vector<SourceRecord> records;
    ASSERT_TRUE(SourceRepository(connection).loadAll(&records));
    EXPECT_GT(records.size(), 0u);
    // A full 100,000 rows would mean the job finished before the shutdown, and nothing was cut
    // off.
    EXPECT_LT(records.size(), 100000u);
    // A torn batch shows as a remainder: 1,250 rows would leave 250.
    EXPECT_EQ(records.size() % kBatch, 0u) << records.size();
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].id, static_cast<long long>(i) + 1);
    connection.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace
}  // namespace tivora::testing
