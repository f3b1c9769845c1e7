// A .KVB file of given records for the import tests, written by our own
// store code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/source_store.h"

namespace tivora {

// Writes the exchange file `path` holding `records`; gives back the path.
inline std::string writeExchangeFile(const std::string& path, const std::vector<NewSource>& records) {
  EXPECT_TRUE(writeStoreTemplate(path));
  DbConnection c;
  EXPECT_TRUE(c.OpenAccessFile(path));
  EXPECT_TRUE(SourceRepository(c).appendBatch(records));
  c.Close();
  return path;
}

}  // namespace tivora
