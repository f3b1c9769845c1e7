// A sidecar as the first layout left it: groups only, version 1. Header
// only; the test links SQLite itself.
#pragma once

#include <sqlite3.h>

#include <string>

namespace tivora::testsupport {

// False when the file does not open or the table is not made.
inline bool writeFirstLayoutSidecar(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  const bool made =
      sqlite3_exec(db,
                   "CREATE TABLE source_extras (id INTEGER PRIMARY KEY, address INTEGER NOT NULL, grp BLOB NOT NULL);"
                   "PRAGMA user_version=1",
                   nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return made;
}

}  // namespace tivora::testsupport
