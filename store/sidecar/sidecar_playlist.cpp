// The sidecar's share of what imported playlists said (schema 6).
#include <sqlite3.h>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {

void PlaylistExtrasTable::put(long long id, long long key, PlaylistExtras extras) {
  entries_[id] = Entry{key, std::move(extras)};
}

const PlaylistExtras* PlaylistExtrasTable::find(long long id, std::string_view address) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.addressKey != addressKey(address)) return nullptr;
  return &it->second.extras;
}

std::string_view PlaylistExtrasTable::header(long long header) const {
  const auto it = headers_.find(header);
  return it == headers_.end() ? std::string_view() : std::string_view(it->second);
}

StoreStatus SidecarRepository::putPlaylistHeader(const std::string& attributes, long long* header) {
  *header = 0;
  if (attributes.empty()) return {};
  {
    Statement put(db_, "INSERT OR IGNORE INTO playlist_headers (attributes) VALUES (?)");
    if (!put.prepared()) return failure("write");
    put.bindText(1, attributes);
    if (!put.run()) return failure("write");
  }
  Statement find(db_, "SELECT id FROM playlist_headers WHERE attributes = ?");
  if (!find.prepared()) return failure("read");
  find.bindText(1, attributes);
  if (sqlite3_step(find.get()) != SQLITE_ROW) return failure("read");
  *header = sqlite3_column_int64(find.get(), 0);
  return {};
}

StoreStatus SidecarRepository::setPlaylistExtras(const std::vector<KeyedExtras>& entries) {
  if (entries.empty()) return {};
  return inTransaction(
      db_,
      [&] {
        Statement put(db_,
                      "INSERT OR REPLACE INTO playlist_extras"
                      " (id, address, header, info, options, suffix)"
                      " VALUES (?, ?, ?, ?, ?, ?)");
        Statement drop(db_, "DELETE FROM playlist_extras WHERE id = ?");
        if (!put.prepared() || !drop.prepared()) return false;
        for (const KeyedExtras& e : entries) {
          if (e.extras.empty()) {
            drop.bindId(1, e.id);
            if (!drop.run()) return false;
            continue;
          }
          put.bindId(1, e.id);
          put.bindId(2, addressKey(e.address));
          put.bindId(3, e.extras.header);
          put.bindText(4, e.extras.info);
          put.bindText(5, e.extras.options);
          put.bindText(6, e.extras.suffix);
          if (!put.run()) return false;
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

namespace {

PlaylistExtras extrasOfRow(sqlite3_stmt* st, int first) {
  PlaylistExtras e;
  e.header = sqlite3_column_int64(st, first);
  e.info.assign(columnBytes(st, first + 1));
  e.options.assign(columnBytes(st, first + 2));
  e.suffix.assign(columnBytes(st, first + 3));
  if (!e.options.empty() || !e.suffix.empty()) {
    StreamHeaders headers = streamHeadersOf(e.options, e.suffix);
    e.userAgent = std::move(headers.userAgent);
    e.referrer = std::move(headers.referrer);
  }
  return e;
}

}  // namespace

StoreStatus SidecarRepository::loadPlaylistExtras(PlaylistExtrasTable* table) {
  *table = PlaylistExtrasTable();
  {
    Statement headers(db_, "SELECT id, attributes FROM playlist_headers");
    if (!headers.prepared()) return failure("read");
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(headers.get())) == SQLITE_ROW) {
      table->putHeader(sqlite3_column_int64(headers.get(), 0), std::string(columnBytes(headers.get(), 1)));
    }
    if (rc != SQLITE_DONE) return failure("read");
  }
  Statement all(db_, "SELECT id, address, header, info, options, suffix FROM playlist_extras");
  if (!all.prepared()) return failure("read");
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) {
    table->put(sqlite3_column_int64(all.get(), 0), sqlite3_column_int64(all.get(), 1), extrasOfRow(all.get(), 2));
  }
  if (rc != SQLITE_DONE) {
    *table = PlaylistExtrasTable();
    return failure("read");
  }
  return {};
}

StoreStatus SidecarRepository::playlistExtrasOf(long long id, std::string_view address, PlaylistExtras* out) {
  *out = PlaylistExtras();
  Statement one(db_,
                "SELECT header, info, options, suffix FROM playlist_extras"
                " WHERE id = ? AND address = ?");
  if (!one.prepared()) return failure("read");
  one.bindId(1, id);
  one.bindId(2, addressKey(address));
  const int rc = sqlite3_step(one.get());
  if (rc == SQLITE_ROW) {
    *out = extrasOfRow(one.get(), 0);
    return {};
  }
  return rc == SQLITE_DONE ? StoreStatus() : failure("read");
}

StoreStatus SidecarRepository::movePlaylistExtras(long long id, std::string_view oldAddress,
                                                  std::string_view newAddress) {
  Statement move(db_, "UPDATE playlist_extras SET address = ? WHERE id = ? AND address = ?");
  if (!move.prepared()) return failure("write");
  move.bindId(1, addressKey(newAddress));
  move.bindId(2, id);
  move.bindId(3, addressKey(oldAddress));
  if (!move.run()) return failure("write");
  return {};
}

}  // namespace tivora
