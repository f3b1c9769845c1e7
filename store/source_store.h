// The program's source store: the database file 节目源.mdb (where it lives is
// filePlaces()'s choice), its empty template and the two process-wide
// connections.
//
// Texts are working text (GBK bytes); paths are the file system's own bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/db_connection.h"

namespace tivora {

// The connection on 节目源.mdb, opened at start-up and closed at shutdown.
// Shared by every thread; each operation runs alone (see DbConnection).
// The application object owns both connections and binds them here.
DbConnection& SourceStore();

// The connection for exchange (.KVB) files; closed except while an exchange
// import or export runs. Such a job holds a ConnectionJob on it throughout.
DbConnection& ExchangeConnection();

// Binds the connections the accessors above return (nullptr unbinds).
void bindStoreConnections(DbConnection* store, DbConnection* exchange);

// The bytes of an empty store: a complete Jet 4 database with the one table
// and no rows.
std::vector<std::uint8_t> StoreTemplate();

// Writes StoreTemplate to `path` (replacing what is there). True when written.
bool writeStoreTemplate(const std::string& path);

// Writes StoreTemplate to `path` only when nothing (no file, no folder)
// exists there. The result of the write is not reported.
void ensureStoreFile(const std::string& path);

// Opens `connection` on the Access file at `path` with no password.
// True when it opened; otherwise the reason is connection.LastErrorText().
bool openSourceStore(DbConnection& connection, const std::string& path);
// The same on SourceStore().
bool openSourceStore(const std::string& path);

}  // namespace tivora
