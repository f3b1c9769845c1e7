// What an export takes: which rows (the selection) and where they come from
// (a row source: the grid in the program, the store in the command-line
// companion). Both writers read rows only through these.
//
// Texts are working text (GBK).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/sidecar/playlist_extras.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;

enum class ExportSelection { ByVerdict, AllRows, CheckedRows };

struct ExportFilter {
  ExportSelection selection = ExportSelection::AllRows;
  std::string word;  // ByVerdict: the text the check information must contain
};

// One row as a source hands it over; the views live only for the visit.
struct ExportRowView {
  long long id = 0;  // the record's ID; 0 when the source knows none
  bool checked = false;
  std::string_view name;
  std::string_view address;
  std::string_view time;
  std::string_view verdict;
  std::string_view group;  // the source's group; empty for none
  std::string_view tvgId;  // its playlist's tvg-id (UTF-8) where the source keeps it with the row; else empty
};

// Whether `filter` takes `row`: by verdict when its check information
// contains the word (letter case ignored), every row, or ticked rows.
bool exportTakesRow(const ExportFilter& filter, const ExportRowView& row);

class ExportRowSource {
 public:
  using Visitor = std::function<void(const ExportRowView& row)>;
  virtual ~ExportRowSource() = default;
  // Calls `visit` for every row, in order, each row whole (a row changed
  // meanwhile by another thread is taken before or after the change, never
  // half of each). `visit` must not call back into the source.
  virtual StoreStatus forEachRow(const Visitor& visit) = 0;
  // About how many rows a walk will visit (0 when unknown), so that a copy
  // of them can be made without regrowing while the source is held.
  virtual std::size_t rowCountHint() const { return 0; }
  // What imported playlists said of the rows (looked up by ID and
  // address), once a walk has begun; null when the source knows none.
  virtual const PlaylistExtrasTable* playlistExtras() const { return nullptr; }
};

// Another source's rows with each name replaced by the channel it gives
// (channels/channel_name; the playlist's tvg-id where the inner source knows
// the row's extras): an export that writes the standard names.
class ChannelNameRowSource : public ExportRowSource {
 public:
  explicit ChannelNameRowSource(ExportRowSource& inner) : inner_(inner) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  std::size_t rowCountHint() const override { return inner_.rowCountHint(); }
  const PlaylistExtrasTable* playlistExtras() const override { return inner_.playlistExtras(); }

 private:
  ExportRowSource& inner_;
};

// The rows of the store behind an open connection, in ascending ID order,
// each with its group from the sidecar beside the store; none is ticked.
// A sidecar that cannot be read leaves the groups empty and its reason in
// groupsStatus(): the rows go out all the same.
class StoreRowSource : public ExportRowSource {
 public:
  explicit StoreRowSource(DbConnection& connection) : connection_(connection) {}
  StoreStatus forEachRow(const Visitor& visit) override;
  const StoreStatus& groupsStatus() const { return groupsStatus_; }
  const PlaylistExtrasTable* playlistExtras() const override { return &extras_; }

 private:
  DbConnection& connection_;
  StoreStatus groupsStatus_;
  PlaylistExtrasTable extras_;
};

// What an export came to, for the front ends to show.
struct ExportOutcome {
  StoreStatus status;  // the reason (GBK) when it failed
  long long rows = 0;  // rows written
  std::string file;    // the file written (or that would have been), GBK
  // The exchange connection could not be opened on the new file.
  bool connectionFailed = false;
};

// Receives the status texts of a run (GBK); may be empty.
using ExportStatusSink = std::function<void(const std::string& gbkText)>;

// The closing text of an export that wrote `rows` sources to `file` (the
// file system's bytes): "已导出 N 条节目源到“FILE”", or, when no row was
// taken, that the file holds no source. `kind` ("", "Kavo格式") names the
// format. GBK.
std::string exportDoneText(long long rows, const std::string& file, const char* kindUtf8 = "");

}  // namespace tivora
