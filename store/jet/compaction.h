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

// Compacts the store file at `path` (the file system's own bytes). Copies
// earlier compactions left behind go first (removeCompactionLeftovers).
Status compactStoreFile(const std::string& path, CompactionResult* result);

// Removes the copies that compactions of the store file at `path` left
// when they were cut off (killed, a power cut): the files beside it named
// as a compaction names its copy (the file's name, ".compact-" and six
// letters or digits) that are empty or begin as a Jet file. Nothing else is
// touched. The caller holds the file's exclusive lock: a compaction holds
// it from before it makes its copy until the copy has replaced the file,
// so the copy of a compaction still under way is never among them.
// Returns how many were removed.
int removeCompactionLeftovers(const std::string& path);

}  // namespace tivora::jet
