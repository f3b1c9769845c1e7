// The store's rows as they are now, read from the file without taking its
// lock: the program (or a check run of the companion) keeps the file open
// for writing the whole time, and a reader must neither wait for it nor
// hold it up.
//
// The file is read whole into memory once, and used only when nothing
// wrote to it meanwhile: its size and times are the same before and after
// the read, and where a write might not have changed them (a change in the
// last moments on a file system that keeps coarse times) a second pass
// compares the file piece by piece with what was read. A write in between
// has the reading taken again, and so does a reading the engine finds
// inconsistent. The groups come from the sidecar beside the file (SQLite
// keeps its own readers consistent), read without writing it, so a store in
// a read-only folder is read whole.
//
// Thread-safe: every call reads on its own.
#pragma once

#include <string>
#include <vector>

#include "export/export_rows.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/source_repository.h"

namespace tivora {

struct StoreSnapshot {
  std::vector<SourceRecord> records;  // ascending ID
  SourceGroups groups;
  StoreStatus groupsStatus;  // the sidecar could not be read (the rows stand)
};

// Reads the store file at `path` (the file system's own bytes).
StoreStatus readStoreSnapshot(const std::string& path, StoreSnapshot* out);

// The rows of a snapshot, each with its group; none is ticked. A snapshot
// whose groups could not be read gives that failure and no rows: a list
// without its groups is not handed out as if it were whole.
class SnapshotRowSource : public ExportRowSource {
 public:
  explicit SnapshotRowSource(const StoreSnapshot& snapshot) : snapshot_(snapshot) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  std::size_t rowCountHint() const override { return snapshot_.records.size(); }

 private:
  const StoreSnapshot& snapshot_;
};

}  // namespace tivora
