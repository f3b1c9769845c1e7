// Compaction of a store file: a Jet file only grows (pages freed by deleted
// rows stay in it), so the rows of the source table are written into a
// fresh copy of the store template and that copy takes the file's place.
//
// The copy keeps every row's ID and texts and the next AutoNumber value. It
// is written beside the file, checked (integrity check, row count), synced
// and renamed over the file, so the file is replaced as a whole or not at
// all: on any failure the old file is left as it was and the copy removed.
//
// The file must not be open elsewhere in this process; the lock on it is
// held until the copy has replaced it. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "store/jet/status.h"

namespace tivora::jet {

struct CompactionResult {
  std::uint64_t bytesBefore = 0;
  std::uint64_t bytesAfter = 0;
  std::uint64_t rows = 0;
  // On failure: the copy was made but failed its check (the failure is
  // then about the copy, not the file).
  bool copyFailedCheck = false;
};

// Compacts the store file at `path` (the file system's own bytes).
Status compactStoreFile(const std::string& path, CompactionResult* result);

}  // namespace tivora::jet
