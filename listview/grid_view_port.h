// What the list commands need from the on-screen view of the grid: its
// current row and selected range, and a few effects on the window. The window
// installs an implementation; with none installed the queries report no row
// and the effects do nothing (as when no window exists, e.g. in a worker).
//
// Thread safety: installView must happen before any command runs. The
// queries and clearSelection are called on the UI thread only;
// untickCheckAllBox, processPendingEvents and followRow may be called from any thread
// (an implementation hands them to the UI thread or skips them there).
#pragma once

#include <functional>
#include <vector>

namespace tivora {

struct RowRange {
  int first = 0;  // grid rows (data rows from 1); 0 when nothing is selected
  int last = 0;
};

class GridViewPort {
 public:
  virtual ~GridViewPort() = default;
  // The grid's current (focus) row, 0 when there is none.
  virtual int currentRow() const = 0;
  // The first and last row of the selection.
  virtual RowRange selectedRange() const = 0;
  // Every selected row, ascending (a selection need not be one block).
  virtual std::vector<int> selectedRows() const = 0;
  virtual void clearSelection() = 0;
  // Clears the tick of the check-all box "表格_选择框1".
  virtual void untickCheckAllBox() = 0;
  // Lets the user interface handle what is pending (only on the UI thread).
  virtual void processPendingEvents() = 0;
  // On the UI thread: keeps painting and handling queued work, but no user
  // input, until `done` returns true.
  virtual void waitWhileResponsive(const std::function<bool()>& done) = 0;
  // From any thread: brings the row of record `id` into sight, as a check
  // run moves on, unless the user has scrolled the grid away from the rows
  // it followed so far. `fresh` starts following anew (a run's first row).
  virtual void followRow(long long id, bool fresh) {
    (void)id;
    (void)fresh;
  }
};

// Installs the view (not owned; nullptr removes it).
void installGridView(GridViewPort* view);
GridViewPort* gridView();

}  // namespace tivora
