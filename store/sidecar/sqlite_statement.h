// A prepared SQLite statement for the sidecar's files, finalised with the
// object; texts are bound as bytes.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string_view>

#include "store/store_status.h"

namespace tivora {
namespace sidecar_sql {

// A prepared statement, finalised with the object.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void bindId(int slot, long long id) { sqlite3_bind_int64(stmt_, slot, id); }
  void bindText(int slot, std::string_view text) {
    // Bytes, not text: working text is GBK, which SQLite would take for UTF-8.
    // An empty text is a zero-length value, not NULL.
    if (text.empty()) {
      sqlite3_bind_zeroblob(stmt_, slot, 0);
    } else {
      sqlite3_bind_blob64(stmt_, slot, text.data(), text.size(), SQLITE_STATIC);
    }
  }
  // Runs a statement that returns no rows; true when it did.
  bool run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

inline std::string_view columnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// Runs a closed-over batch inside one transaction, rolled back on failure.
template <typename Body>
StoreStatus inTransaction(sqlite3* db, const Body& body, const std::function<StoreStatus(std::string_view)>& failure) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("begin");
  if (!body()) {
    StoreStatus s = failure("write");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    StoreStatus s = failure("commit");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
  }
  return {};
}

}  // namespace sidecar_sql

using sidecar_sql::Statement;
using sidecar_sql::columnBytes;
using sidecar_sql::inTransaction;

}  // namespace tivora
