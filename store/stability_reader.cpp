/*
 * Answers lookups of a channel's recent outcomes by walking the `recent_checks` table in id order
 * alongside the caller's ids. Rising ids cost one pass; a smaller id restarts the walk. `open`
 * must succeed with a repository first, otherwise lookups give nothing.
 */
#include "store/stability_reader.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "store/sidecar_repository.h"

namespace tivora {

StabilityReader::StabilityReader() = default;

StabilityReader::~StabilityReader() { sqlite3_finalize(stmt_); }

StabilityReader::StabilityReader(StabilityReader&& other) noexcept { *this = std::move(other); }

StabilityReader& StabilityReader::operator=(StabilityReader&& other) noexcept {
  if (this == &other) return *this;
  // Finalizing null does nothing, so a fresh or moved-from reader passes here too.
  sqlite3_finalize(stmt_);
  // The statement goes before the connection it was prepared on.
  stmt_ = std::exchange(other.stmt_, nullptr);
  repo_ = std::move(other.repo_);
  status_ = std::exchange(other.status_, StoreStatus());
  asked_ = other.asked_;
  haveRow_ = std::exchange(other.haveRow_, false);
  done_ = std::exchange(other.done_, true);
  rowId_ = other.rowId_;
  rowKey_ = other.rowKey_;
  rowPacked_ = other.rowPacked_;
  return *this;
}

StoreStatus StabilityReader::open(std::unique_ptr<SidecarRepository> repo, StabilityReader* out) {
  *out = StabilityReader();
  if (!repo) return {};
  sqlite3_stmt* stmt = nullptr;
  // In rowid order: a range walk over the table itself, nothing to sort.
  if (sqlite3_prepare_v2(repo->db_, "SELECT id, address, outcomes FROM recent_checks WHERE id >= ?1 ORDER BY id", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return repo->failure("read the history");
  }
  out->repo_ = std::move(repo);
  out->stmt_ = stmt;
  out->restartAt(LLONG_MIN);
  return {};
}

void StabilityReader::restartAt(long long id) {
  // SQLite refuses to bind a statement that is mid-walk, so the reset comes first.
  sqlite3_reset(stmt_);
  sqlite3_bind_int64(stmt_, 1, id);
  asked_ = id;
  haveRow_ = false;
  done_ = false;
}

void StabilityReader::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    rowId_ = sqlite3_column_int64(stmt_, 0);
    rowKey_ = sqlite3_column_int64(stmt_, 1);
    rowPacked_ = sqlite3_column_int64(stmt_, 2);
    haveRow_ = true;
    return;
  }
  haveRow_ = false;
  done_ = true;
  // `restartAt` leaves `status_` alone: after a failed read, lookups give nothing until the reader
  // is opened again.
  if (rc != SQLITE_DONE) status_ = repo_->failure("read the history");
}

std::optional<RecentOutcomes> StabilityReader::recentOf(long long id, std::string_view address) {
  if (stmt_ == nullptr || !status_) return std::nullopt;
  // With rows 3 and 7, asking 5 stops at row 7 and gives nothing; asking 7 then uses that held
  // row, and asking 4 restarts.
  if (id < asked_) restartAt(id);
  asked_ = id;
  while (!done_ && (!haveRow_ || rowId_ < id)) step();
  // A row whose key belongs to another address counts as no history.
  if (!haveRow_ || rowId_ != id || rowKey_ != addressKey(address)) return std::nullopt;
  return RecentOutcomes::fromPacked(rowPacked_);
}

}  // namespace tivora
