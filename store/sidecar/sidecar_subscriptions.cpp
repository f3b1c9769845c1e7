// The subscriptions table of the sidecar.
#include <sqlite3.h>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {
namespace {

// One statement with one text bound as bytes (addresses are kept as given).
struct Bound {
  // SQLITE_STATIC makes SQLite read the caller's bytes in place instead of copying them, so `text`
  // must outlive the last step of this statement. When the prepare fails, the bind is skipped and
  // `ok` stays false.
  Bound(sqlite3* db, const char* sql, const std::string& text) {
    ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
         sqlite3_bind_blob64(stmt, 1, text.data(), text.size(), SQLITE_STATIC) == SQLITE_OK;
  }
  // Finalizing a null statement is a harmless no-op in SQLite, so this also holds after a failed
  // prepare.
  ~Bound() { sqlite3_finalize(stmt); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  sqlite3_stmt* stmt = nullptr;
  bool ok = false;
};

}  // namespace

StoreStatus SidecarRepository::addSubscription(const std::string& url, bool* added) {
  *added = false;
  // OR IGNORE turns an address that is already there into a successful step that changes no row;
  // sqlite3_changes() then gives 0 and `added` stays false.
  Bound insert(db_, "INSERT OR IGNORE INTO subscriptions (url) VALUES (?)", url);
  if (!insert.ok || sqlite3_step(insert.stmt) != SQLITE_DONE) return failure("add a subscription");
  *added = sqlite3_changes(db_) > 0;
  return {};
}

StoreStatus SidecarRepository::listSubscriptions(std::vector<Subscription>* out) {
  out->clear();
  sqlite3_stmt* stmt = nullptr;
  // Ordering by id gives the order of adding. The inner count is 0, not null, for a subscription
  // without deleted sources.
  constexpr const char* kList =
      "SELECT s.id, s.url, (SELECT count(*) FROM subscription_sources d WHERE d.subscription = s.id AND d.deleted = 1)"
      " FROM subscriptions s ORDER BY s.id";
  if (sqlite3_prepare_v2(db_, kList, -1, &stmt, nullptr) != SQLITE_OK) {
    return failure("read the subscriptions");
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    // SQLite returns a null pointer for a zero-length blob, hence the check below before a string
    // is built from it.
    const void* data = sqlite3_column_blob(stmt, 1);
    const int size = sqlite3_column_bytes(stmt, 1);
    out->push_back({sqlite3_column_int64(stmt, 0),
                    data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : "",
                    sqlite3_column_int64(stmt, 2)});
  }
  sqlite3_finalize(stmt);
  // The loop ends on any code but SQLITE_ROW, and SQLITE_DONE alone means the list is complete;
  // after an error the rows read so far are dropped, so no caller takes a part for the whole.
  if (rc != SQLITE_DONE) {
    out->clear();
    return failure("read the subscriptions");
  }
  return {};
}

StoreStatus SidecarRepository::removeSubscription(const std::string& url, bool* removed) {
  *removed = false;
  return inTransaction(
      db_,
      [&] {
        // The sources must go first: they are found through the subscription's row, which the
        // second DELETE removes.
        Bound sources(db_,
                      "DELETE FROM subscription_sources WHERE subscription IN (SELECT id FROM subscriptions WHERE url = ?)",
                      url);
        if (!sources.ok || sqlite3_step(sources.stmt) != SQLITE_DONE) return false;
        Bound drop(db_, "DELETE FROM subscriptions WHERE url = ?", url);
        // sqlite3_changes() counts the latest statement alone, so `removed` tells of the
        // subscription itself and not of its sources. An unknown address deletes nothing twice and
        // still succeeds.
        if (!drop.ok || sqlite3_step(drop.stmt) != SQLITE_DONE) return false;
        *removed = sqlite3_changes(db_) > 0;
        return true;
      },
      [this](std::string_view) { return failure("remove a subscription"); });
}

StoreStatus SidecarRepository::loadSubscriptionSources(long long subscription, std::vector<SubscriptionSource>* out) {
  out->clear();
  Statement all(db_, "SELECT address, id, stored, deleted FROM subscription_sources WHERE subscription = ?");
  if (!all.prepared()) return failure("read a subscription's sources");
  all.bindId(1, subscription);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) {
    out->push_back({std::string(columnBytes(all.get(), 0)), sqlite3_column_int64(all.get(), 1),
                    sqlite3_column_int64(all.get(), 2), sqlite3_column_int(all.get(), 3) != 0});
  }
  // As in listSubscriptions, an interrupted read hands back no partial list.
  if (rc != SQLITE_DONE) {
    out->clear();
    return failure("read a subscription's sources");
  }
  return {};
}

StoreStatus SidecarRepository::putSubscriptionSources(long long subscription,
                                                      const std::vector<SubscriptionSource>& entries) {
  if (entries.empty()) return {};
  return inTransaction(
      db_,
      [&] {
        // Prepared once and bound anew for each entry.
        Statement put(db_,
                      "INSERT OR REPLACE INTO subscription_sources (subscription, address, id, stored, deleted)"
                      " VALUES (?, ?, ?, ?, ?)");
        if (!put.prepared()) return false;
        for (const SubscriptionSource& e : entries) {
          put.bindId(1, subscription);
          put.bindText(2, e.address);
          // A deleted source points at no record, whatever the entry says: {id 57, deleted true}
          // is stored as id 0 with deleted 1, while its address and `stored` key are kept.
          put.bindId(3, e.deleted ? 0 : e.id);
          put.bindId(4, e.stored);
          put.bindId(5, e.deleted ? 1 : 0);
          if (!put.run()) return false;
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

}  // namespace tivora
