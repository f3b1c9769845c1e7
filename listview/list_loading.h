// Loading the source table into the grid, and colouring rows by verdict.
//
// Thread safety: reloadList may run on the UI thread or on a job's thread;
// the grid and the store carry their own locks. setUpGrid
// runs on the UI thread during start-up.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "listview/source_grid.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;
struct Settings;

// Start-up set-up: no data rows, the columns with their widths and
// captions, the captions of columns 0 to 4 centred.
void setUpGrid();

// Replaces the grid's rows with the table's rows in ascending ID order and
// reports progress and timing on the status line. Does nothing at all while
// a probe exists. The rows are read and built apart from the grid (on the
// UI thread: by a job, while the window keeps painting) and swapped in as
// one change, with every grid change made while they were read applied to
// them again; when the store cannot be read the grid keeps its rows and the
// status line says why.
//
// Reloads run one at a time on the UI thread. Asked for on the UI thread
// while one runs, it runs once more after that one (and returns false at
// once); asked for by a job, it is run by the UI thread in turn and the job
// waits for it (giving up when told to stop). With no UI thread (the
// companion) it runs on the caller's thread, one at a time. Returns whether
// the grid got the store's rows.
bool reloadList();

// Called on the thread that read the store, after the read and before the
// rows land (tests pause a reload there); empty removes it.
void setReloadSnapshotHook(std::function<void()> hook);

// The grid rows for every record of the store behind `connection`, in
// ascending ID order, coloured by verdict, each with its group from the
// sidecar, with each row's stability from its check history. `groupsStatus`
// (when given) says whether the groups and the stability could be
// read; without them the rows still load.
StoreStatus buildGridRows(DbConnection& connection, std::vector<GridRow>* rows, StoreStatus* groupsStatus = nullptr);

// Colours data row `row` by its check information (GBK): the default colour,
// overridden by the invalid colour for exactly "失效", the timeout colour for
// exactly "超时", the valid colour when it contains "有效" (any case).
void colourRowByVerdict(int row, std::string_view verdict);

// The colour colourRowByVerdict gives a verdict, with the current settings
// or with the given ones.
unsigned verdictColour(std::string_view verdict);
unsigned verdictColour(const Settings& settings, std::string_view verdict);

}  // namespace tivora
