// The grid as an export's row source: data rows top to bottom, read under
// the grid's lock a slice at a time, so a row changed by another thread
// meanwhile is either wholly in the export or not at all, and rows added or
// removed between slices never make a row that stayed appear twice or go
// missing. Rows without a record ID (emptied by a reload that is still
// filling the grid) are skipped.
#pragma once

#include <memory>

#include "export/export_rows.h"

namespace tivora {

class SourceGrid;

class GridRowSource : public ExportRowSource {
 public:
  explicit GridRowSource(const SourceGrid& grid) : grid_(grid) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  std::size_t rowCountHint() const override;
  // The playlist extras of the store behind the grid, for the playlist export.
  void setPlaylistExtras(std::shared_ptr<const PlaylistExtrasTable> extras) { extras_ = std::move(extras); }
  const PlaylistExtrasTable* playlistExtras() const override { return extras_.get(); }

 private:
  const SourceGrid& grid_;
  std::shared_ptr<const PlaylistExtrasTable> extras_;
};

}  // namespace tivora
