// The store's rows as they are now, read from the file without taking its
// lock: the program (or a check run of the companion) keeps the file open
// for writing the whole time, and a reader must neither wait for it nor
// hold it up.
//
// The file is read whole into memory twice; only two equal readings are
// used (a write in between shows as a difference, and the reading is
// taken again), and a reading the engine finds inconsistent is taken again
// too. The groups come from the sidecar beside the file (SQLite keeps its
// own readers consistent).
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
  PlaylistExtrasTable extras;  // what imported playlists said of the rows
};

// Reads the store file at `path` (the file system's own bytes).
StoreStatus readStoreSnapshot(const std::string& path, StoreSnapshot* out);

// The rows of a snapshot, each with its group; none is ticked.
class SnapshotRowSource : public ExportRowSource {
 public:
  explicit SnapshotRowSource(const StoreSnapshot& snapshot) : snapshot_(snapshot) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  std::size_t rowCountHint() const override { return snapshot_.records.size(); }
  const PlaylistExtrasTable* playlistExtras() const override { return &snapshot_.extras; }

 private:
  const StoreSnapshot& snapshot_;
};

}  // namespace tivora
