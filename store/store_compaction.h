// Compacting the store file: its rows written into a fresh copy of the
// store template that replaces the file as a whole (see
// store/jet/compaction.h). IDs, texts and the next ID stay as they were; on
// failure the file is left untouched.
//
// Texts are working text (GBK); paths the file system's own bytes.
#pragma once

#include <cstdint>
#include <string>

#include "store/store_status.h"

namespace tivora {

class DbConnection;

struct StoreCompaction {
  std::uint64_t bytesBefore = 0;
  std::uint64_t bytesAfter = 0;
  std::uint64_t rows = 0;
};

// Compacts the store file at `path`; no connection may have it open.
StoreStatus compactStoreFile(const std::string& path, StoreCompaction* result);

// Compacts the file `connection` has open: waits until no ConnectionJob
// holds it, closes it, compacts the file and opens it again (also after a
// failed compaction). Operations other threads issue meanwhile fail as on a
// closed connection, so the caller makes sure none are under way.
StoreStatus compactOpenStore(DbConnection& connection, StoreCompaction* result);

}  // namespace tivora
