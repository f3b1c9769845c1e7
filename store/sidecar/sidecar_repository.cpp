#include "store/sidecar/sidecar_repository.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/gbk.h"
#include "store/sidecar/sqlite_statement.h"

namespace tivora {

long long addressKey(std::string_view address) {
  // FNV-1a: a wrong match would need a reused ID and two addresses with one
  // 64-bit key.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : address) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<long long>(h);
}

namespace {

StoreErrorCode codeFor(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return StoreErrorCode::Damaged;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return StoreErrorCode::ReadOnly;
    case SQLITE_FULL:
      return StoreErrorCode::DiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreErrorCode::Locked;
    default:
      return StoreErrorCode::Other;
  }
}

constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS source_extras ("
    " id INTEGER PRIMARY KEY,"   // the record's ID in the source table
    " address INTEGER NOT NULL," // addressKey() of the record's address when the entry was made
    " grp BLOB NOT NULL)";

// Added with schema version 2.
constexpr const char* kCreateSubscriptions =
    "CREATE TABLE IF NOT EXISTS subscriptions ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " url BLOB NOT NULL UNIQUE)";

// Added with schema version 5: what each subscription brought in, by the
// address a player opens (comparableAddress), with the record that holds it
// (its ID and addressKey()) until the user deletes that record; `deleted`
// then keeps the address from being added again by the next update.
constexpr const char* kCreateSubscriptionSources =
    "CREATE TABLE IF NOT EXISTS subscription_sources ("
    " subscription INTEGER NOT NULL,"
    " address BLOB NOT NULL,"
    " id INTEGER NOT NULL,"
    " stored INTEGER NOT NULL,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (subscription, address)) WITHOUT ROWID; "
    "CREATE INDEX IF NOT EXISTS subscription_sources_id ON subscription_sources (id)";

// Added with schema version 3: every check, and each source's latest
// outcomes in one short row so that a reload reads one row per source
// (since version 4 the outcomes are a RecentOutcomes packing, no longer
// one byte each).
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS history ("
    " id INTEGER NOT NULL,"
    " at INTEGER NOT NULL,"        // UTC milliseconds
    " address INTEGER NOT NULL,"   // addressKey() at the check
    " verdict INTEGER NOT NULL,"   // CheckOutcome
    " delay_ms INTEGER NOT NULL,"
    " width INTEGER NOT NULL,"
    " height INTEGER NOT NULL,"
    " bitrate INTEGER NOT NULL,"
    " reason INTEGER NOT NULL DEFAULT 0,"  // CheckReason, since version 7
    " PRIMARY KEY (id, at)) WITHOUT ROWID; "
    "CREATE TABLE IF NOT EXISTS recent_checks ("
    " id INTEGER PRIMARY KEY,"
    " address INTEGER NOT NULL,"
    " outcomes INTEGER NOT NULL,"
    " reason INTEGER NOT NULL DEFAULT 0)";  // the latest check's, since version 7

// Version 7 keeps why each check ended; older checks read as no reason.
// Only tables without the column gain it (another program may have been
// first).
std::string addReasons(sqlite3* db) {
  std::string sql;
  for (const char* table : {"history", "recent_checks"}) {
    const std::string probe = std::string("SELECT reason FROM ") + table + " LIMIT 0";
    sqlite3_stmt* stmt = nullptr;
    const bool has = sqlite3_prepare_v2(db, probe.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
    sqlite3_finalize(stmt);
    if (!has) sql += std::string("ALTER TABLE ") + table + " ADD COLUMN reason INTEGER NOT NULL DEFAULT 0; ";
  }
  return sql;
}

// Added with schema version 6. Texts are UTF-8 bytes as the playlist had them.
constexpr const char* kCreatePlaylistTables =
    "CREATE TABLE IF NOT EXISTS playlist_headers ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " attributes BLOB NOT NULL UNIQUE); "
    "CREATE TABLE IF NOT EXISTS playlist_extras ("
    " id INTEGER PRIMARY KEY,"      // the record's ID in the source table
    " address INTEGER NOT NULL,"    // addressKey() of the record's address
    " header INTEGER NOT NULL,"     // playlist_headers.id, 0 for none
    " info BLOB NOT NULL,"
    " options BLOB NOT NULL,"
    " suffix BLOB NOT NULL)";  // the headers are read from options and suffix

// PRAGMA user_version; the result code of the read.
int readSchemaVersion(sqlite3* db, int* version) {
  *version = 0;
  Statement read(db, "PRAGMA user_version");
  if (!read.prepared()) return sqlite3_extended_errcode(db);
  const int rc = sqlite3_step(read.get());
  if (rc != SQLITE_ROW) return sqlite3_extended_errcode(db);
  *version = sqlite3_column_int(read.get(), 0);
  return SQLITE_OK;
}

StoreStatus newerLayout(const std::string& path, int version) {
  return StoreStatus::fail(StoreErrorCode::Other,
                           sidecarFailureText(path, "它由更新版本的程序写成，结构版本 " + std::to_string(version) +
                                                        "，本程序只认识到版本 " + std::to_string(SidecarRepository::kSchemaVersion)));
}

StoreStatus notOurs(const std::string& path) {
  return StoreStatus::fail(StoreErrorCode::Other, sidecarFailureText(path, "它不是本程序的分组数据文件"));
}

// The failures of a read-only open that come from what lies beside the
// file (no -shm or -wal can be made or locked there), not from the file.
bool besideFilesMissing(int rc) {
  return (rc & 0xFF) == SQLITE_CANTOPEN || rc == SQLITE_READONLY_CANTINIT || rc == SQLITE_READONLY_RECOVERY ||
         rc == SQLITE_READONLY_CANTLOCK || rc == SQLITE_READONLY_DIRECTORY;
}

// A write-ahead log beside the file that may hold pages the file lacks.
bool walHoldsPages(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// `path` as an SQLite URI's file name: every byte but the plain ones
// escaped (a name may hold '?', '#' or '%').
std::string uriFor(const std::string& path) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string uri = path.empty() || path[0] != '/' ? "file:" : "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' || b == '.' ||
        b == '-' || b == '_' || b == '~') {
      uri.push_back(c);
    } else {
      uri += '%';
      uri.push_back(kHex[b >> 4]);
      uri.push_back(kHex[b & 0xF]);
    }
  }
  return uri;
}

// Opens the existing file `name` for a reader: for reading and writing
// where the file may be written (SQLite takes it read-only otherwise), so
// that closing tidies the -wal and -shm away, or read-only (and a URI).
// The handle is the caller's even on failure.
int openExisting(const std::string& name, bool readOnlyUri, sqlite3** db) {
  *db = nullptr;
  const int flags = SQLITE_OPEN_NOMUTEX | (readOnlyUri ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE);
  const int rc = sqlite3_open_v2(name.c_str(), db, flags, nullptr);
  if (*db != nullptr) {
    sqlite3_extended_result_codes(*db, 1);
    sqlite3_busy_timeout(*db, 5000);
  }
  return rc;
}

bool copyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

std::string scratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tivora-sidecar-XXXXXX";
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void removeFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

// A record the user deleted: what a subscription brought in under it is
// remembered as deleted, so that the next update does not add it again.
constexpr const char* kMarkDeletedById =
    "UPDATE subscription_sources SET deleted = 1, id = 0 WHERE id = ? AND deleted = 0";
constexpr const char* kMarkAllDeleted = "UPDATE subscription_sources SET deleted = 1, id = 0 WHERE deleted = 0";

}  // namespace

void SourceGroups::put(long long id, std::string_view address, std::string_view group) {
  putKeyed(id, addressKey(address), group);
}

void SourceGroups::putKeyed(long long id, long long key, std::string_view group) {
  // Runs of one group are the rule: the last group is tried first.
  std::size_t groupAt = groups_.size();
  if (!groups_.empty() && groups_[lastGroup_] == group) {
    groupAt = lastGroup_;
  } else {
    const auto [at, added] = groupIndex_.try_emplace(std::string(group), groups_.size());
    if (added) groups_.emplace_back(group);
    groupAt = at->second;
  }
  lastGroup_ = groupAt;
  const Entry entry{id, key, groupAt};
  // Entries read in ID order are appended; any other order finds its place.
  if (entries_.empty() || entries_.back().id < id) {
    entries_.push_back(entry);
    return;
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, long long k) { return e.id < k; });
  if (it != entries_.end() && it->id == id) {
    *it = entry;
  } else {
    entries_.insert(it, entry);
  }
}

std::string_view SourceGroups::groupOf(long long id, std::string_view address) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, long long k) { return e.id < k; });
  if (it == entries_.end() || it->id != id || it->addressKey != addressKey(address)) return {};
  return groups_[it->group];
}

std::string sidecarFailureText(const std::string& path, const std::string& utf8Reason) {
  return gbkFromUtf8("分组数据文件“" + path + "”无法使用（" + utf8Reason +
                     "）。节目源数据表不受影响，程序照常只用数据表工作，分组信息暂不可用。");
}

StoreStatus SidecarRepository::open(const std::string& path, OpenMode mode,
                                    std::unique_ptr<SidecarRepository>* out) {
  out->reset();
  struct stat info {};
  if (mode != OpenMode::CreateIfMissing && ::stat(path.c_str(), &info) != 0) {
    // Only a sidecar that is not there is none; one that cannot be looked at is a failure.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return StoreStatus::fail(StoreErrorCode::ReadOnly, sidecarFailureText(path, std::strerror(errno)));
  }
  if (mode == OpenMode::ReadOnly) return openForReading(path, out);
  return openWritable(path, path, out);
}

StoreStatus SidecarRepository::openWritable(const std::string& file, const std::string& path,
                                            std::unique_ptr<SidecarRepository>* out) {
  out->reset();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  std::unique_ptr<SidecarRepository> repo(new SidecarRepository(db, path));
  if (rc != SQLITE_OK) return repo->failure("open");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);

  int version = 0;
  if (readSchemaVersion(db, &version) != SQLITE_OK) return repo->failure("read the schema version");
  if (version > kSchemaVersion) return newerLayout(path, version);
  if (StoreStatus s = repo->exec("PRAGMA journal_mode=WAL", "switch to WAL"); !s) return s;
  if (StoreStatus s = repo->exec("PRAGMA synchronous=NORMAL", "set synchronous"); !s) return s;
  if (version == 0) {
    // Read again under the write lock: another program making the file
    // between the read above and now would look like a stranger's file.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return repo->failure("create the schema");
    }
    long long tables = 0;
    bool read = readSchemaVersion(db, &version) == SQLITE_OK;
    if (read && version == 0) {
      Statement count(db, "SELECT count(*) FROM sqlite_master");
      read = count.prepared() && sqlite3_step(count.get()) == SQLITE_ROW;
      if (read) tables = sqlite3_column_int64(count.get(), 0);
    }
    if (!read) {
      StoreStatus s = repo->failure("read the schema");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
    if (version != 0 || tables != 0) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      // A database of something else is not ours to fill.
      if (version == 0) return notOurs(path);
      if (version > kSchemaVersion) return newerLayout(path, version);
    } else {
      const std::string create = std::string(kCreateSchema) + "; " + kCreateSubscriptions + "; " + kCreateHistory +
                                 "; " + kCreateSubscriptionSources + "; " + kCreatePlaylistTables +
                                 "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT";
      if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        StoreStatus s = repo->failure("create the schema");
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return s;
      }
      version = kSchemaVersion;
    }
  }
  if (version == 1 || version == 2) {
    // An older sidecar gains the tables it lacks; what it holds stays.
    const std::string upgrade = std::string("BEGIN IMMEDIATE; ") + kCreateSubscriptions + "; " + kCreateHistory +
                                "; " + kCreateSubscriptionSources + "; " + kCreatePlaylistTables + "; PRAGMA user_version=" +
                                std::to_string(kSchemaVersion) + "; COMMIT";
    if (sqlite3_exec(db, upgrade.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      StoreStatus s = repo->failure("upgrade the schema");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
  }
  if (version == 3) {
    if (StoreStatus s = repo->upgradeRecentChecks(); !s) return s;
  }
  if (version >= 3 && version < kSchemaVersion) {
    // Both are made "if not exists": a sidecar of version 5 has the first.
    // The history of 3 to 6 gains its reasons.
    const std::string upgrade = std::string("BEGIN IMMEDIATE; ") + kCreateSubscriptionSources + "; " +
                                kCreatePlaylistTables + "; " + addReasons(db) + "PRAGMA user_version=" +
                                std::to_string(kSchemaVersion) + "; COMMIT";
    if (sqlite3_exec(db, upgrade.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      StoreStatus s = repo->failure("upgrade the schema");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
  }
  *out = std::move(repo);
  return {};
}

StoreStatus SidecarRepository::openForReading(const std::string& path, std::unique_ptr<SidecarRepository>* out) {
  sqlite3* db = nullptr;
  int rc = openExisting(path, false, &db);
  auto repo = std::unique_ptr<SidecarRepository>(new SidecarRepository(db, path));
  if (db == nullptr) return repo->failure("open");
  int version = 0;
  if (rc == SQLITE_OK) rc = readSchemaVersion(db, &version);
  if (rc != SQLITE_OK && besideFilesMissing(rc)) {
    // No -shm can be made beside it, so no program has it open for
    // writing: the file as it stands is all there is, unless a log left
    // behind holds pages still to apply.
    repo.reset();
    if (walHoldsPages(path)) return openCopy(path, nullptr, out);
    rc = openExisting(uriFor(path) + "?immutable=1", true, &db);
    repo.reset(new SidecarRepository(db, path));
    if (db == nullptr) return repo->failure("open");
    if (rc == SQLITE_OK) rc = readSchemaVersion(db, &version);
  }
  if (rc != SQLITE_OK) return repo->failure("read the schema version");
  if (version > kSchemaVersion) return newerLayout(path, version);
  if (version == kSchemaVersion) {
    *out = std::move(repo);
    return {};
  }
  if (version == 0) {
    // The version and the tables in one read: a program making the file
    // between two separate reads would make it look like a stranger's.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return repo->failure("read the schema");
    long long tables = 0;
    bool read = readSchemaVersion(db, &version) == SQLITE_OK;
    {
      Statement count(db, "SELECT count(*) FROM sqlite_master");
      read = read && count.prepared() && sqlite3_step(count.get()) == SQLITE_ROW;
      if (read) tables = sqlite3_column_int64(count.get(), 0);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (!read) return repo->failure("read the schema");
    if (version > kSchemaVersion) return newerLayout(path, version);
    if (version == kSchemaVersion) {
      *out = std::move(repo);
      return {};
    }
    if (version == 0) {
      // An empty database knows nothing yet.
      if (tables == 0) return {};
      return notOurs(path);
    }
  }
  return openCopy(path, db, out);
}

StoreStatus SidecarRepository::openCopy(const std::string& path, sqlite3* from,
                                        std::unique_ptr<SidecarRepository>* out) {
  out->reset();
  const std::string folder = scratchFolder();
  if (folder.empty()) {
    return StoreStatus::fail(StoreErrorCode::ReadOnly,
                             sidecarFailureText(path, std::string("cannot make a folder for a copy: ") + std::strerror(errno)));
  }
  const std::string copy = folder + "/sidecar.sqlite";
  bool copied = false;
  if (from != nullptr) {
    // The backup reads one consistent state, a writer's log included.
    sqlite3* to = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
      sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
      copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
      if (backup != nullptr) copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
    }
    sqlite3_close_v2(to);
  } else {
    copied = copyFile(path, copy) && copyFile(path + "-wal", copy + "-wal");
  }
  if (!copied) {
    removeFolder(folder);
    return StoreStatus::fail(StoreErrorCode::Other, sidecarFailureText(path, "cannot copy it to read it"));
  }
  StoreStatus s = openWritable(copy, path, out);
  if (!s || !*out) {
    out->reset();
    removeFolder(folder);
    return s;
  }
  (*out)->scratchFolder_ = folder;
  return {};
}

SidecarRepository::~SidecarRepository() {
  sqlite3_close_v2(db_);
  removeFolder(scratchFolder_);
}

StoreStatus SidecarRepository::failure(std::string_view doing) const {
  const int rc = db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_CANTOPEN;
  const std::string engine = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  return StoreStatus::fail(codeFor(rc), sidecarFailureText(path_, std::string(doing) + ": " + engine));
}

StoreStatus SidecarRepository::exec(const char* sql, std::string_view doing) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(doing);
  return {};
}

StoreStatus SidecarRepository::setGroups(const std::vector<SourceGroup>& groups) {
  if (groups.empty()) return {};
  return inTransaction(
      db_,
      [&] {
        Statement put(db_, "INSERT OR REPLACE INTO source_extras (id, address, grp) VALUES (?, ?, ?)");
        Statement drop(db_, "DELETE FROM source_extras WHERE id = ?");
        if (!put.prepared() || !drop.prepared()) return false;
        for (const SourceGroup& g : groups) {
          if (g.group.empty()) {
            drop.bindId(1, g.id);
            if (!drop.run()) return false;
            continue;
          }
          put.bindId(1, g.id);
          put.bindId(2, addressKey(g.address));
          put.bindText(3, g.group);
          if (!put.run()) return false;
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

StoreStatus SidecarRepository::loadGroups(SourceGroups* groups) {
  *groups = SourceGroups();
  {
    Statement count(db_, "SELECT count(*) FROM source_extras");
    if (!count.prepared() || sqlite3_step(count.get()) != SQLITE_ROW) return failure("read");
    groups->reserve(static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0)));
  }
  // In ID order, the order of the table's key: each entry is appended.
  Statement all(db_, "SELECT id, address, grp FROM source_extras ORDER BY id");
  if (!all.prepared()) return failure("read");
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(all.get())) == SQLITE_ROW) {
    groups->putKeyed(sqlite3_column_int64(all.get(), 0), sqlite3_column_int64(all.get(), 1), columnBytes(all.get(), 2));
  }
  if (rc != SQLITE_DONE) {
    *groups = SourceGroups();
    return failure("read");
  }
  return {};
}

StoreStatus SidecarRepository::removeIds(const std::vector<long long>& ids) {
  if (ids.empty()) return {};
  return inTransaction(
      db_,
      [&] {
        Statement drop(db_, "DELETE FROM source_extras WHERE id = ?");
        Statement dropHistory(db_, "DELETE FROM history WHERE id = ?");
        Statement dropRecent(db_, "DELETE FROM recent_checks WHERE id = ?");
        Statement markDeleted(db_, kMarkDeletedById);
        Statement dropPlaylist(db_, "DELETE FROM playlist_extras WHERE id = ?");
        if (!drop.prepared() || !dropHistory.prepared() || !dropRecent.prepared() || !markDeleted.prepared() ||
            !dropPlaylist.prepared()) {
          return false;
        }
        for (long long id : ids) {
          for (Statement* st : {&drop, &dropHistory, &dropRecent, &markDeleted, &dropPlaylist}) {
            st->bindId(1, id);
            if (!st->run()) return false;
          }
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

StoreStatus SidecarRepository::clearAll() {
  return inTransaction(
      db_,
      [&] {
        for (const char* sql : {"DELETE FROM source_extras", "DELETE FROM history", "DELETE FROM recent_checks",
                                kMarkAllDeleted, "DELETE FROM playlist_extras", "DELETE FROM playlist_headers"}) {
          if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        }
        return true;
      },
      [this](std::string_view doing) { return failure(doing); });
}

StoreStatus SidecarRepository::removeUnlisted(const std::vector<std::pair<long long, std::string_view>>& keep,
                                              bool byAddress) {
  // The list goes into a scratch table so that one statement compares it
  // with every entry.
  if (StoreStatus s = exec("CREATE TEMP TABLE IF NOT EXISTS keep_rows (id INTEGER PRIMARY KEY, address INTEGER)",
                           "prepare");
      !s) {
    return s;
  }
  StoreStatus s = inTransaction(
      db_,
      [&] {
        if (sqlite3_exec(db_, "DELETE FROM temp.keep_rows", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        Statement add(db_, "INSERT OR REPLACE INTO temp.keep_rows (id, address) VALUES (?, ?)");
        if (!add.prepared()) return false;
        for (const auto& [id, address] : keep) {
          add.bindId(1, id);
          add.bindId(2, addressKey(address));
          if (!add.run()) return false;
        }
        for (const char* table : {"source_extras", "history", "recent_checks", "playlist_extras"}) {
          const std::string t = table;
          const std::string sweep =
              byAddress ? "DELETE FROM " + t + " WHERE NOT EXISTS (SELECT 1 FROM temp.keep_rows k WHERE k.id = " + t +
                              ".id AND k.address = " + t + ".address)"
                        : "DELETE FROM " + t + " WHERE id NOT IN (SELECT id FROM temp.keep_rows)";
          if (sqlite3_exec(db_, sweep.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        }
        const std::string markGone =
            byAddress ? std::string(kMarkAllDeleted) +
                            " AND NOT EXISTS (SELECT 1 FROM temp.keep_rows k WHERE k.id = subscription_sources.id"
                            " AND k.address = subscription_sources.stored)"
                      : std::string(kMarkAllDeleted) + " AND id NOT IN (SELECT id FROM temp.keep_rows)";
        if (sqlite3_exec(db_, markGone.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        return
               sqlite3_exec(db_, "DELETE FROM temp.keep_rows", nullptr, nullptr, nullptr) == SQLITE_OK;
      },
      [this](std::string_view doing) { return failure(doing); });
  return s;
}

StoreStatus SidecarRepository::keepOnly(const std::vector<SourceGroup>& liveRecords) {
  std::vector<std::pair<long long, std::string_view>> keep;
  keep.reserve(liveRecords.size());
  for (const SourceGroup& r : liveRecords) keep.emplace_back(r.id, r.address);
  return removeUnlisted(keep, true);
}

StoreStatus SidecarRepository::removeMissing(const std::unordered_set<long long>& liveIds) {
  std::vector<std::pair<long long, std::string_view>> keep;
  keep.reserve(liveIds.size());
  for (long long id : liveIds) keep.emplace_back(id, std::string_view());
  return removeUnlisted(keep, false);
}

}  // namespace tivora
