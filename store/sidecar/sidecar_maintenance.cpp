// The scheduled upkeep's last runs, a table of the sidecar of its own: it
// is made by the first run that writes it, so the layout's version stays.
#include <sqlite3.h>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {
namespace {

// With `kind` as the primary key the table holds one row per kind, the last run saved, and not a
// log of runs.
constexpr const char* kCreateRuns =
    "CREATE TABLE IF NOT EXISTS maintenance_runs ("
    "kind TEXT PRIMARY KEY, started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, ok INTEGER NOT NULL, "
    "sources INTEGER NOT NULL, valid INTEGER NOT NULL, failed INTEGER NOT NULL, timed_out INTEGER NOT NULL, "
    "added INTEGER NOT NULL, removed INTEGER NOT NULL)";

}  // namespace

// The table is made before the INSERT is prepared, since preparing a statement against a table
// that does not exist fails.
StoreStatus SidecarRepository::saveMaintenanceRun(const MaintenanceRun& run) {
  if (sqlite3_exec(db_, kCreateRuns, nullptr, nullptr, nullptr) != SQLITE_OK) return failure("keep the upkeep's runs");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO maintenance_runs (kind, started_ms, ended_ms, ok, sources, valid, "
                         "failed, timed_out, added, removed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return failure("keep the upkeep's runs");
  }
  // The byte length is passed along, so SQLite need not look for a terminator, and
  // SQLITE_TRANSIENT makes it take its own copy of the text.
  sqlite3_bind_text(stmt, 1, run.kind.c_str(), static_cast<int>(run.kind.size()), SQLITE_TRANSIENT);
  const long long values[] = {run.startedMs, run.endedMs, run.ok ? 1 : 0, run.sources, run.valid,
                              run.failed,    run.timedOut, run.added,     run.removed};
  // SQLite numbers parameters from 1 and `kind` has taken that one, so values[0] goes to parameter
  // 2 and values[8] to 10. The array must keep the order of the column list.
  for (int i = 0; i < 9; ++i) sqlite3_bind_int64(stmt, i + 2, values[i]);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return failure("keep the upkeep's runs");
  return {};
}

// Gives the runs sorted by kind. An empty list with a good status means that none was saved; after
// a failure the list is empty too, so the status has to be looked at.
StoreStatus SidecarRepository::loadMaintenanceRuns(std::vector<MaintenanceRun>* out) {
  out->clear();
  sqlite3_stmt* stmt = nullptr;
  const int prepared = sqlite3_prepare_v2(db_,
                                          "SELECT kind, started_ms, ended_ms, ok, sources, valid, failed, timed_out, "
                                          "added, removed FROM maintenance_runs ORDER BY kind",
                                          -1, &stmt, nullptr);
  if (prepared != SQLITE_OK) {
    sqlite3_finalize(stmt);
    // No run has been kept yet.
    Statement table(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'maintenance_runs'");
    if (table.prepared() && sqlite3_step(table.get()) == SQLITE_DONE) return {};
    return failure("read the upkeep's runs");
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    MaintenanceRun run;
    const unsigned char* kind = sqlite3_column_text(stmt, 0);
    // SQLite allows NULL in a TEXT primary key and returns a null pointer for it, from which a
    // std::string must not be built.
    run.kind = kind != nullptr ? reinterpret_cast<const char*>(kind) : "";
    run.startedMs = sqlite3_column_int64(stmt, 1);
    run.endedMs = sqlite3_column_int64(stmt, 2);
    run.ok = sqlite3_column_int64(stmt, 3) != 0;
    run.sources = sqlite3_column_int64(stmt, 4);
    run.valid = sqlite3_column_int64(stmt, 5);
    run.failed = sqlite3_column_int64(stmt, 6);
    run.timedOut = sqlite3_column_int64(stmt, 7);
    run.added = sqlite3_column_int64(stmt, 8);
    run.removed = sqlite3_column_int64(stmt, 9);
    out->push_back(std::move(run));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    out->clear();
    return failure("read the upkeep's runs");
  }
  return {};
}

}  // namespace tivora
