// The item model over SourceGrid for the on-screen table.
//
// SourceGrid may be changed from any thread. Its changes are queued here in
// the order they happened and applied on the UI thread (the model's thread),
// where the view learns of them; until then the view keeps its own idea of
// the row count and reads of rows that have gone give empty values.
//
// Rows of the model are the grid's data rows: model row k is grid row k + 1.
#pragma once

#include <QAbstractTableModel>
#include <deque>
#include <mutex>

#include "listview/source_grid.h"

namespace tivora {

class SourceGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Becomes `grid`'s observer; `grid` must outlive the model.
  explicit SourceGridModel(SourceGrid& grid, QObject* parent = nullptr);
  ~SourceGridModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  SourceGrid& grid() const { return grid_; }

  // The stability cell's latest outcomes, packed (RecentOutcomes::packed).
  static constexpr int kRecentOutcomesRole = Qt::UserRole + 1;

 public slots:
  // Applies every queued change (UI thread).
  void applyPendingChanges();

 signals:
  // The column set-up (captions, widths, check-box column) changed.
  void columnsChanged();

 private:
  void record(const GridChange& change);

  SourceGrid& grid_;
  int rows_ = 0;  // data rows as the view knows them
  std::mutex pendingMutex_;
  std::deque<GridChange> pending_;
  bool applyPosted_ = false;
};

}  // namespace tivora
