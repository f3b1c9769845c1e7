// The check history of the sidecar: every check of a source, the latest
// kept, and each source's latest outcomes in a row of their own.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {

// Each record goes through the same steps: checks under another address are deleted, the new one
// is written, the surplus is trimmed, and the source's recent outcomes are updated. On success
// `recentOut` holds one entry per record, in the order of `records`; after a failure it may hold
// only the first part, so read it only on success.
StoreStatus SidecarRepository::appendHistory(const std::vector<CheckRecord>& records, int keepPerSource,
                                             std::vector<RecentOutcomes>* recentOut) {
  if (recentOut) recentOut->clear();
  if (records.empty()) return {};
  // Never below 1, so the offset of keep - 1 bound to the trim starts at 0 at the lowest and a
  // source's latest check stays.
  const int keep = std::max(1, keepPerSource);
  return inTransaction(
      db_,
      [&] {
        // A reused ID with another address: the old source's checks go.
        Statement dropOther(db_, "DELETE FROM history WHERE id = ?1 AND address <> ?2");
        Statement put(db_,
                      "INSERT OR REPLACE INTO history (id, at, address, verdict, delay_ms, width, height, bitrate, reason)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The subquery finds the time of the oldest check to keep. With keep = 3 and checks at 10,
        // 20, 30 and 40, offset 2 gives 20, and the one at 10 goes. With fewer than three checks
        // it gives NULL, the comparison is not true, and nothing is deleted.
        Statement trim(db_,
                       "DELETE FROM history WHERE id = ?1 AND at < (SELECT at FROM history WHERE id = ?1"
                       " ORDER BY at DESC LIMIT 1 OFFSET ?2)");
        Statement readRecent(db_, "SELECT address, outcomes FROM recent_checks WHERE id = ?");
        Statement putRecent(db_, "INSERT OR REPLACE INTO recent_checks (id, address, outcomes, reason) VALUES (?, ?, ?, ?)");
        if (!dropOther.prepared() || !put.prepared() || !trim.prepared() || !readRecent.prepared() ||
            !putRecent.prepared()) {
          return false;
        }
        for (const CheckRecord& r : records) {
          dropOther.bindId(1, r.id);
          dropOther.bindId(2, r.addressKey);
          if (!dropOther.run()) return false;
          put.bindId(1, r.id);
          put.bindId(2, r.atMs);
          put.bindId(3, r.addressKey);
          put.bindId(4, static_cast<long long>(r.outcome));
          put.bindId(5, r.delayMs);
          put.bindId(6, r.width);
          put.bindId(7, r.height);
          put.bindId(8, r.bitrate);
          put.bindId(9, static_cast<long long>(r.reason));
          if (!put.run()) return false;
          trim.bindId(1, r.id);
          trim.bindId(2, keep - 1);
          if (!trim.run()) return false;

          // Starts empty, and stays so when the stored row belongs to another address. The
          // outcomes come from their own row and not from the history, so the window holds up to
          // ten even when `keep` is smaller.
          RecentOutcomes recent;
          readRecent.bindId(1, r.id);
          const int rc = sqlite3_step(readRecent.get());
          if (rc == SQLITE_ROW && sqlite3_column_int64(readRecent.get(), 0) == r.addressKey) {
            // A damaged value starts afresh rather than failing every check.
            recent = RecentOutcomes::fromPacked(sqlite3_column_int64(readRecent.get(), 1)).value_or(RecentOutcomes());
          }
          // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
          // record needs this. `rc` was taken before it, and the test below still sees how the
          // step ended.
          sqlite3_reset(readRecent.get());
          if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
          // Two records of one source in the same call add up: the second reads the row the first
          // has just written.
          recent.push(r.outcome);
          putRecent.bindId(1, r.id);
          putRecent.bindId(2, r.addressKey);
          putRecent.bindId(3, recent.packed());
          putRecent.bindId(4, static_cast<long long>(r.reason));
          if (!putRecent.run()) return false;
          if (recentOut) recentOut->push_back(recent);
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

// An ID above 0 reads that source alone, any other value the whole table. Both queries sort by ID
// and then time, which readHistory() needs to tell the sources apart.
StoreStatus SidecarRepository::loadHistory(long long id, int lastPerSource, std::vector<CheckRecord>* out) {
  return readHistory(id > 0 ? "SELECT id, at, address, verdict, delay_ms, width, height, bitrate, reason FROM history"
                              " WHERE id = ?1 ORDER BY id, at"
                            : "SELECT id, at, address, verdict, delay_ms, width, height, bitrate, reason FROM history"
                              " ORDER BY id, at",
                     id, nullptr, lastPerSource, out);
}

// Checks of an ID's former address stay in the table until appendHistory() next writes that ID;
// the address condition keeps them out of the result before then. The ID must be above 0, since
// readHistory() leaves ?1 unbound otherwise and nothing would match.
StoreStatus SidecarRepository::loadHistoryOf(long long id, std::string_view address, int lastPerSource,
                                             std::vector<CheckRecord>* out) {
  const long long key = addressKey(address);
  return readHistory("SELECT id, at, address, verdict, delay_ms, width, height, bitrate, reason FROM history"
                     " WHERE id = ?1 AND address = ?2 ORDER BY id, at",
                     id, &key, lastPerSource, out);
}

// `sql` must give the nine columns in the order read below, with the rows of one source together
// and oldest first. A `lastPerSource` of 0 or less keeps every row.
StoreStatus SidecarRepository::readHistory(const char* sql, long long id, const long long* key, int lastPerSource,
                                           std::vector<CheckRecord>* out) {
  out->clear();
  Statement read(db_, sql);
  if (!read.prepared()) return failure("read the history");
  if (id > 0) read.bindId(1, id);
  if (key != nullptr) read.bindId(2, *key);
  int rc = SQLITE_ROW;
  std::size_t sourceStart = 0;
  while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
    CheckRecord r;
    r.id = sqlite3_column_int64(read.get(), 0);
    r.atMs = sqlite3_column_int64(read.get(), 1);
    r.addressKey = sqlite3_column_int64(read.get(), 2);
    const int verdict = sqlite3_column_int(read.get(), 3);
    // Numbers other than 1 and 3 read as Invalid, so a value outside the enum never reaches the
    // caller.
    r.outcome = verdict == 1 ? CheckOutcome::Valid : verdict == 3 ? CheckOutcome::TimedOut : CheckOutcome::Invalid;
    r.delayMs = sqlite3_column_int64(read.get(), 4);
    r.width = sqlite3_column_int(read.get(), 5);
    r.height = sqlite3_column_int(read.get(), 6);
    r.bitrate = sqlite3_column_int64(read.get(), 7);
    r.reason = reasonFromNumber(sqlite3_column_int64(read.get(), 8));
    // Where the current source's rows begin in `out`: after two rows of source 7, the first row of
    // source 9 sets it to 2.
    if (!out->empty() && out->back().id != r.id) sourceStart = out->size();
    out->push_back(r);
    // Only the latest of each source stay.
    if (lastPerSource > 0 && out->size() - sourceStart > static_cast<std::size_t>(lastPerSource)) {
      // Runs after each added row, so there is at most one too many, and it is the oldest of this
      // source. With a limit of 2 and checks at 10, 20 and 30, adding 30 removes 10.
      out->erase(out->begin() + static_cast<std::ptrdiff_t>(sourceStart));
    }
  }
  // A read that broke off gives no rows at all, rather than a history that looks complete.
  if (rc != SQLITE_DONE) {
    out->clear();
    return failure("read the history");
  }
  return {};
}

// Turns the byte-per-outcome rows into packed numbers in a second table, which then takes the old
// one's name. The layout number changes in the same transaction as the tables, so the two stay in
// step.
StoreStatus SidecarRepository::upgradeRecentChecks() {
  return inTransaction(
      db_,
      [&] {
        // Another program may have upgraded the file since it was opened.
        {
          Statement version(db_, "PRAGMA user_version");
          if (!version.prepared() || sqlite3_step(version.get()) != SQLITE_ROW) return false;
          // Returning true ends the transaction as a success with nothing changed; converting
          // packed numbers again as if they were bytes would ruin them.
          if (sqlite3_column_int(version.get(), 0) >= 4) return true;
        }
        if (sqlite3_exec(db_,
                         "CREATE TABLE recent_checks_packed (id INTEGER PRIMARY KEY, address INTEGER NOT NULL,"
                         " outcomes INTEGER NOT NULL)",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
          return false;
        }
        {
          // Both statements live in this inner scope because SQLite will not drop a table that a
          // statement is still reading.
          Statement old(db_, "SELECT id, address, outcomes FROM recent_checks");
          Statement put(db_, "INSERT INTO recent_checks_packed (id, address, outcomes) VALUES (?, ?, ?)");
          if (!old.prepared() || !put.prepared()) return false;
          int rc = SQLITE_ROW;
          while ((rc = sqlite3_step(old.get())) == SQLITE_ROW) {
            // One outcome per byte, oldest first; bytes that are no outcome
            // are passed over.
            RecentOutcomes recent;
            // Bytes 1, 1, 2 become slots 0b010110 (22) with a count of 3, packed as 3 * 2^20 + 22
            // = 3145750. Of more than ten outcomes, push() keeps the last ten.
            for (const char c : columnBytes(old.get(), 2)) {
              if (c >= 1 && c <= 3) recent.push(static_cast<CheckOutcome>(c));
            }
            // A source with no usable outcome gets no row, which appendHistory() treats like an
            // empty window.
            if (recent.empty()) continue;
            put.bindId(1, sqlite3_column_int64(old.get(), 0));
            put.bindId(2, sqlite3_column_int64(old.get(), 1));
            put.bindId(3, recent.packed());
            if (!put.run()) return false;
          }
          if (rc != SQLITE_DONE) return false;
        }
        const std::string swap = "DROP TABLE recent_checks; ALTER TABLE recent_checks_packed RENAME TO recent_checks;"
                                 " PRAGMA user_version=" + std::to_string(kSchemaVersion);
        return sqlite3_exec(db_, swap.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      },
      [this](std::string_view doing) { return failure("upgrade the schema: " + std::string(doing)); });
}

}  // namespace tivora
