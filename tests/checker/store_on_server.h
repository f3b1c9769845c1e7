// A fixture for the command-line tests over a store: a store of its own,
// fresh from the template in a folder removed at the end, and the fixture
// streams on a local server. Header only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "stream_fixtures.h"
#include "tests/settings/temp_dir.h"

namespace tivora::testing {

class StoreOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    serveFixtures(server_);
    path_ = dir_.file("s.mdb");
    ASSERT_TRUE(writeStoreTemplate(path_));
  }
  void addRows(const std::vector<NewSource>& records) {
    DbConnection connection;
    ASSERT_TRUE(openSourceStore(connection, path_));
    ASSERT_TRUE(SourceRepository(connection).appendBatch(records));
    ASSERT_TRUE(connection.Close());
  }

  testsupport::LocalHttpServer server_;
  test::TempDir dir_;
  std::string path_;
};

}  // namespace tivora::testing
