// The store after a write that failed: the next operation finds the file
// open again, and what it writes lands in the file.
#include <gtest/gtest.h>

#include <cstdio>

#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/store/store_fixture.h"
#include "tests/support/write_fault.h"

namespace tivora::storetest {
namespace {

TEST(StoreRecovery, AWriteAfterAPassingWriteFaultLands) {
  struct Case {
    const char* name;
    bool fileAway;  // the file cannot be opened either while the fault lasts
  };
  for (const Case& c : {Case{"write refused", false}, Case{"write refused and the file away", true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = makeTempDir();
    const std::string path = dir + "/store.mdb";
    const std::string away = path + ".away";
    ASSERT_TRUE(writeStoreTemplate(path));
    DbConnection connection;
    ASSERT_TRUE(openSourceStore(connection, path)) << u(connection.LastErrorText());
    SourceRepository repository(connection);
    std::vector<long long> ids;
    ASSERT_TRUE(repository.appendBatch({{g("甲"), "http://a", "t", ""}, {g("乙"), "http://b", "t", ""}}, &ids));
    ASSERT_EQ(ids.size(), 2u);
    {
      testsupport::WriteFault fault;
      ASSERT_TRUE(fault.active());
      if (c.fileAway) {
        ASSERT_EQ(std::rename(path.c_str(), away.c_str()), 0);
      }
      const StoreStatus refused = repository.updateVerdict(ids[0], g("失效"));
      EXPECT_FALSE(refused.isOk());
      EXPECT_FALSE(refused.text().empty());
      if (c.fileAway) {
        // Only now, with the file still away, is the user told it could not be opened again.
        const StoreStatus still = repository.updateVerdict(ids[1], g("失效"));
        EXPECT_FALSE(still.isOk());
        EXPECT_EQ(u(still.text()).rfind("数据库写入失败后未能重新打开：", 0), 0u) << u(still.text());
        ASSERT_EQ(std::rename(away.c_str(), path.c_str()), 0);
      }
    }
    EXPECT_TRUE(repository.updateVerdict(ids[0], g("有效")));
    EXPECT_TRUE(repository.updateVerdict(ids[1], g("超时")));
    const std::vector<SourceRow> expected = {{ids[0], "甲", "http://a", "t", "有效"},
                                             {ids[1], "乙", "http://b", "t", "超时"}};
    EXPECT_EQ(readAll(connection), expected);
    ASSERT_TRUE(connection.Close()) << u(connection.LastErrorText());
    expectFileHolds(path, expected, c.name);
    removeTree(dir);
  }
}

}  // namespace
}  // namespace tivora::storetest
