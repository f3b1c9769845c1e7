// The subscriptions table of the sidecar.
#include <sqlite3.h>

#include "store/sidecar/sidecar_repository.h"

namespace tivora {
namespace {

// One statement with one text bound as bytes (addresses are kept as given).
struct Bound {
  Bound(sqlite3* db, const char* sql, const std::string& text) {
    ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
         sqlite3_bind_blob64(stmt, 1, text.data(), text.size(), SQLITE_STATIC) == SQLITE_OK;
  }
  ~Bound() { sqlite3_finalize(stmt); }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  sqlite3_stmt* stmt = nullptr;
  bool ok = false;
};

}  // namespace

StoreStatus SidecarRepository::addSubscription(const std::string& url, bool* added) {
  *added = false;
  Bound insert(db_, "INSERT OR IGNORE INTO subscriptions (url) VALUES (?)", url);
  if (!insert.ok || sqlite3_step(insert.stmt) != SQLITE_DONE) return failure("add a subscription");
  *added = sqlite3_changes(db_) > 0;
  return {};
}

StoreStatus SidecarRepository::listSubscriptions(std::vector<Subscription>* out) {
  out->clear();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id, url FROM subscriptions ORDER BY id", -1, &stmt, nullptr) != SQLITE_OK) {
    return failure("read the subscriptions");
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const void* data = sqlite3_column_blob(stmt, 1);
    const int size = sqlite3_column_bytes(stmt, 1);
    out->push_back({sqlite3_column_int64(stmt, 0),
                    data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : ""});
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    out->clear();
    return failure("read the subscriptions");
  }
  return {};
}

StoreStatus SidecarRepository::removeSubscription(const std::string& url, bool* removed) {
  *removed = false;
  Bound drop(db_, "DELETE FROM subscriptions WHERE url = ?", url);
  if (!drop.ok || sqlite3_step(drop.stmt) != SQLITE_DONE) return failure("remove a subscription");
  *removed = sqlite3_changes(db_) > 0;
  return {};
}

}  // namespace tivora
