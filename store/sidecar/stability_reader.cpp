/*
 * Answers questions about sources in ascending ID order by moving one SQLite statement forward
 * through recent_checks. open() prepares the statement and places it before the lowest possible
 * ID; recentOf() steps it until the row's ID reaches the one asked for, then compares the address
 * key before unpacking the outcomes. The row last read stays in the members, and a failed read is
 * kept in status_, after which recentOf() finds nothing.
 */
#include "store/sidecar/stability_reader.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {

struct StabilityReader::Source {
  Source(std::unique_ptr<SidecarRepository> sidecar, sqlite3* db, const char* sql)
      : repo(std::move(sidecar)), stmt(db, sql) {}
  std::unique_ptr<SidecarRepository> repo;
  Statement stmt;  // after the connection: finalised before it closes
};

StabilityReader::StabilityReader() = default;
StabilityReader::~StabilityReader() = default;
StabilityReader::StabilityReader(StabilityReader&& other) noexcept = default;
StabilityReader& StabilityReader::operator=(StabilityReader&& other) noexcept = default;

StoreStatus StabilityReader::open(std::unique_ptr<SidecarRepository> repo, StabilityReader* out) {
  *out = StabilityReader();
  if (!repo) return {};
  // In rowid order: a range walk over the table itself, nothing to sort.
  sqlite3* db = repo->db_;
  auto source = std::make_unique<Source>(std::move(repo), db,
                                         "SELECT id, address, outcomes, reason FROM recent_checks WHERE id >= ?1 ORDER BY id");
  if (!source->stmt.prepared()) return source->repo->failure("read the history");
  out->source_ = std::move(source);
  out->restartAt(LLONG_MIN);
  return {};
}

// The reset has to come before the bind: SQLite refuses to bind a statement that is still being
// stepped.
void StabilityReader::restartAt(long long id) {
  sqlite3_reset(source_->stmt.get());
  source_->stmt.bindId(1, id);
  asked_ = id;
  haveRow_ = false;
  done_ = false;
}

void StabilityReader::step() {
  sqlite3_stmt* stmt = source_->stmt.get();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    rowId_ = sqlite3_column_int64(stmt, 0);
    rowKey_ = sqlite3_column_int64(stmt, 1);
    rowPacked_ = sqlite3_column_int64(stmt, 2);
    rowReason_ = reasonFromNumber(sqlite3_column_int64(stmt, 3));
    haveRow_ = true;
    return;
  }
  haveRow_ = false;
  done_ = true;
  if (rc != SQLITE_DONE) status_ = source_->repo->failure("read the history");
}

std::optional<RecentOutcomes> StabilityReader::recentOf(long long id, std::string_view address,
                                                       CheckReason* latestReason) {
  if (latestReason) *latestReason = CheckReason::None;
  if (!source_ || !status_) return std::nullopt;
  // With rows 3 and 8, asking for 5 reads on to 8 and finds nothing; asking for 8 then uses that
  // row without a step, while asking for 3 starts again.
  if (id < asked_) restartAt(id);
  asked_ = id;
  while (!done_ && (!haveRow_ || rowId_ < id)) step();
  if (!haveRow_ || rowId_ != id || rowKey_ != addressKey(address)) return std::nullopt;
  if (latestReason) *latestReason = rowReason_;
  return RecentOutcomes::fromPacked(rowPacked_);
}

}  // namespace tivora
