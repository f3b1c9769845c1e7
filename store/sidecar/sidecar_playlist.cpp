// The sidecar's share of what imported playlists said (schema 6).
#include <sqlite3.h>

#include <memory>
#include <utility>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {
namespace {

// SQLite's own threshold for copying the log into the file, in pages.
constexpr int kAutoCheckpointPages = 1000;

}  // namespace

// One entry per ID: a second put() for the same ID replaces the first, whatever its address.
void PlaylistExtrasTable::put(long long id, long long key, PlaylistExtras extras) {
  entries_[id] = Entry{key, std::move(extras)};
}

// An ID alone is not enough, as it may have passed to a source with another address. The pointer
// survives put() calls for other IDs, since an unordered_map does not move its elements; a put()
// for the same ID overwrites what it points to, and assigning or destroying the table ends it.
const PlaylistExtras* PlaylistExtrasTable::find(long long id, std::string_view address) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.addressKey != addressKey(address)) return nullptr;
  return &it->second.extras;
}

// The view points into the table and must not outlive it or a putHeader() for the same row.
std::string_view PlaylistExtrasTable::header(long long header) const {
  const auto it = headers_.find(header);
  return it == headers_.end() ? std::string_view() : std::string_view(it->second);
}

// Finds or makes the row for this attribute text, so that playlists with the same text share one.
// An empty text gets no row and the number 0.
StoreStatus SidecarRepository::putPlaylistHeader(const std::string& attributes, long long* header) {
  *header = 0;
  if (attributes.empty()) return {};
  {
    Statement put(db_, "INSERT OR IGNORE INTO playlist_headers (attributes) VALUES (?)");
    if (!put.prepared()) return failure("write");
    put.bindText(1, attributes);
    if (!put.run()) return failure("write");
  }
  // Looked up by text and not by SQLite's last insert ID, which an ignored insert leaves at some
  // earlier row.
  Statement find(db_, "SELECT id FROM playlist_headers WHERE attributes = ?");
  if (!find.prepared()) return failure("read");
  find.bindText(1, attributes);
  if (sqlite3_step(find.get()) != SQLITE_ROW) return failure("read");
  *header = sqlite3_column_int64(find.get(), 0);
  return {};
}

// Writes or removes one row per entry, all in one transaction. The header numbers are stored as
// given, so they must already come from putPlaylistHeader() or be 0.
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
          // empty() does not look at the header number, so an entry with nothing but that number
          // loses its row as well.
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

SidecarRepository::ImportRows::ImportRows(SidecarRepository& repo, std::string header)
    : repo_(repo), header_(std::move(header)) {}

// A transaction still open here was neither committed nor ended by a failed put(), so its rows are
// undone. The writer uses the repository's connection and must be destroyed before the repository.
SidecarRepository::ImportRows::~ImportRows() {
  if (open_) sqlite3_exec(repo_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(repo_.db_, kAutoCheckpointPages);
}

// Starts a writer that holds one transaction from here until commit(), a failed put() or its
// destruction. SQLite does not nest BEGIN, so no other transaction can start on this connection in
// the meantime. `out` stays null on failure.
StoreStatus SidecarRepository::beginImportRows(const std::string& header, std::unique_ptr<ImportRows>* out) {
  out->reset();
  std::unique_ptr<ImportRows> rows(new ImportRows(*this, header));
  // The statements of setGroups and setPlaylistExtras, each prepared once for the whole import.
  rows->putGroup_ = std::make_unique<Statement>(db_, "INSERT OR REPLACE INTO source_extras (id, address, grp) VALUES (?, ?, ?)");
  rows->dropGroup_ = std::make_unique<Statement>(db_, "DELETE FROM source_extras WHERE id = ?");
  rows->putExtras_ = std::make_unique<Statement>(db_,
                                                 "INSERT OR REPLACE INTO playlist_extras"
                                                 " (id, address, header, info, options, suffix)"
                                                 " VALUES (?, ?, ?, ?, ?, ?)");
  rows->dropExtras_ = std::make_unique<Statement>(db_, "DELETE FROM playlist_extras WHERE id = ?");
  for (const auto* st : {&rows->putGroup_, &rows->dropGroup_, &rows->putExtras_, &rows->dropExtras_}) {
    if (!(*st)->prepared()) return failure("write");
  }
  // IMMEDIATE takes the write lock now, so another writer in the way shows up here and not at the
  // first row.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return failure("begin");
  // Set only after BEGIN has worked, so that the destructor, which also runs on the failed returns
  // above, does not roll back a transaction this writer did not start.
  rows->open_ = true;
  // The log of a whole import is copied into the file when the writer
  // closes, beside the reload, not in the middle of the commit.
  sqlite3_wal_autocheckpoint(db_, 0);
  *out = std::move(rows);
  return {};
}

// An empty group or empty extras deletes the row instead of skipping it, so nothing from an
// earlier use of the ID stays behind. The first failure undoes the whole import, and later put()
// and commit() calls then fail at once.
StoreStatus SidecarRepository::ImportRows::put(long long id, std::string_view address, std::string_view group,
                                               const PlaylistExtras& extras) {
  if (!open_) return repo_.failure("write");
  const long long key = addressKey(address);
  bool done = false;
  if (group.empty()) {
    dropGroup_->bindId(1, id);
    done = dropGroup_->run();
  } else {
    putGroup_->bindId(1, id);
    putGroup_->bindId(2, key);
    putGroup_->bindText(3, group);
    done = putGroup_->run();
  }
  // If the group's statement failed, neither branch runs and control falls through to the rollback
  // at the end.
  if (done && extras.empty()) {
    dropExtras_->bindId(1, id);
    done = dropExtras_->run();
  } else if (done) {
    // Below 0 means not looked up yet; 0 is a valid answer, for a playlist without attributes.
    // Waiting for the first entry with extras means that an import without any writes no header
    // row.
    if (headerRow_ < 0) {
      if (StoreStatus s = repo_.putPlaylistHeader(header_, &headerRow_); !s) {
        // putPlaylistHeader() sets the number to 0 before it can fail, which would otherwise pass
        // for a finished look-up.
        headerRow_ = -1;
        sqlite3_exec(repo_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
        return s;
      }
    }
    putExtras_->bindId(1, id);
    putExtras_->bindId(2, key);
    putExtras_->bindId(3, headerRow_);
    putExtras_->bindText(4, extras.info);
    putExtras_->bindText(5, extras.options);
    putExtras_->bindText(6, extras.suffix);
    done = putExtras_->run();
  }
  if (done) return {};
  // Made before the ROLLBACK, which would replace the connection's last error.
  StoreStatus s = repo_.failure("write");
  sqlite3_exec(repo_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  open_ = false;
  return s;
}

StoreStatus SidecarRepository::ImportRows::commit() {
  if (!open_) return repo_.failure("commit");
  // Cleared before COMMIT, so whatever its result the destructor does not roll back a second time.
  // A failed COMMIT can leave the transaction open, for instance when the file is busy, hence the
  // ROLLBACK below.
  open_ = false;
  if (sqlite3_exec(repo_.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    StoreStatus s = repo_.failure("commit");
    sqlite3_exec(repo_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return s;
  }
  return {};
}

namespace {

// Reads header, info, options and suffix from four columns in a row starting at `first`: 2 where
// ID and address come before them, 0 where they stand alone.
PlaylistExtras extrasOfRow(sqlite3_stmt* st, int first) {
  PlaylistExtras e;
  e.header = sqlite3_column_int64(st, first);
  e.info.assign(columnBytes(st, first + 1));
  e.options.assign(columnBytes(st, first + 2));
  e.suffix.assign(columnBytes(st, first + 3));
  // The two headers are not columns; they are worked out again on each load, and only when there
  // is a text that could name one.
  if (!e.options.empty() || !e.suffix.empty()) {
    StreamHeaders headers = streamHeadersOf(e.options, e.suffix);
    e.userAgent = std::move(headers.userAgent);
    e.referrer = std::move(headers.referrer);
  }
  return e;
}

}  // namespace

// Fills the table from two queries: the header texts by row number, then the entries, whose
// `header` leads to its text through PlaylistExtrasTable::header().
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

StoreStatus SidecarRepository::loadTvgIds(SourceGroups* ids) {
  *ids = SourceGroups();
  // LIKE ignores ASCII letter case, as attributeValue does.
  Statement all(db_, "SELECT id, address, info FROM playlist_extras WHERE CAST(info AS TEXT) LIKE '%tvg-id%' ORDER BY id");
  if (!all.prepared()) return failure("read");
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) {
    // The LIKE only narrows down the rows. A text with tvg-id="" passes it, yet gives an empty
    // value here and is left out.
    const std::string id = attributeValue(columnBytes(all.get(), 2), "tvg-id");
    if (!id.empty()) ids->putKeyed(sqlite3_column_int64(all.get(), 0), sqlite3_column_int64(all.get(), 1), id);
  }
  if (rc != SQLITE_DONE) {
    *ids = SourceGroups();
    return failure("read");
  }
  return {};
}

// If header 1 is used by records 5 and 90 and header 2 by record 40, their newest IDs are 90 and
// 40, so header 1 comes first. Entries with header 0 have no text to give.
StoreStatus SidecarRepository::playlistHeadersNewestFirst(std::vector<std::string>* headers) {
  headers->clear();
  // A header row outlives the sources of its playlist: only those still
  // pointed at count, and the record IDs tell which import came last.
  Statement all(db_,
                "SELECT h.attributes FROM playlist_headers h"
                " JOIN (SELECT header, MAX(id) AS newest FROM playlist_extras WHERE header <> 0 GROUP BY header) e"
                " ON e.header = h.id ORDER BY e.newest DESC");
  if (!all.prepared()) return failure("read");
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) headers->emplace_back(columnBytes(all.get(), 0));
  if (rc != SQLITE_DONE) {
    headers->clear();
    return failure("read");
  }
  return {};
}

// Having no row for this ID and address is a success with empty extras, so a good status does not
// mean that something was found.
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

// Rows are matched by address as well as ID, so after an address change the extras would no longer
// be found without this. The old address in the condition keeps a row left by another source from
// being taken over; when nothing matches, nothing changes and the call still succeeds.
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
