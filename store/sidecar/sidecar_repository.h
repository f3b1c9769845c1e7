// What the program keeps about a source beyond the table's columns (the
// group it was imported in), in an SQLite database beside the store: the
// table and the exchange layout stay exactly as other programs read them.
//
// A source is known by its record ID and its address together (the address
// as its addressKey()): the table may hand an ID out again after a delete,
// and an entry whose address is not the record's any more belongs to a row
// that is gone, so it is never matched (and is replaced when the new row
// gets extras of its own).
//
// Texts are working text (GBK), stored as bytes; paths are the file
// system's own bytes. Each operation returns a StoreStatus; a failure's text
// says that the program goes on with the table alone.
//
// Thread safety: one object per thread (each opens its own connection);
// several objects on one file are fine (WAL, a busy wait).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/sidecar/check_history.h"
#include "store/sidecar/playlist_extras.h"
#include "store/store_status.h"

struct sqlite3;

namespace tivora {
namespace sidecar_sql {
class Statement;
}

// A source's group, keyed as its record.
struct SourceGroup {
  long long id = 0;
  std::string address;
  std::string group;
};

// The key under which the sidecar keeps a record's address: a 64-bit
// fingerprint of its bytes, so the sidecar holds no second copy of every
// address and matching a row costs no text comparison.
long long addressKey(std::string_view address);

// The groups of a whole table, by record ID. Each distinct group text is
// held once; the entries are kept sorted by ID (a table's worth of them is
// read in ID order, so each is appended and lookups need no hashing).
class SourceGroups {
 public:
  void put(long long id, std::string_view address, std::string_view group);
  void put(const SourceGroup& entry) { put(entry.id, entry.address, entry.group); }
  // The same with the address given by its addressKey().
  void putKeyed(long long id, long long addressKey, std::string_view group);
  // The group of the record with this ID and address; empty when the
  // sidecar has none for exactly that record.
  std::string_view groupOf(long long id, std::string_view address) const;
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t entries) { entries_.reserve(entries); }

 private:
  struct Entry {
    long long id;
    long long addressKey;
    std::size_t group;  // index into groups_
  };
  std::vector<Entry> entries_;
  std::vector<std::string> groups_;
  std::unordered_map<std::string, std::size_t> groupIndex_;
  std::size_t lastGroup_ = 0;
};

class SidecarRepository {
 public:
  // The layout this program writes (PRAGMA user_version).
  // 1: groups; 2: subscriptions too; 3: the check history too; 4: each
  // source's latest outcomes packed in one integer; 5: the sources each
  // subscription brought in, and which of them the user deleted; 6: what
  // imported playlists said of their sources, and their #EXTM3U attributes;
  // 7: why each check ended.
  static constexpr int kSchemaVersion = 7;

  // ReadOnly is for readers: nothing is written through it (no upgrade,
  // no change of journal). Where the folder may be written it opens as
  // any SQLite reader does, sharing a writer's -shm, and the -wal and -shm
  // it made go again when it closes. Where nothing can be made beside the
  // file (a read-only folder or disk) no program has it open for writing:
  // it reads the file as it stands (immutable), or, with a write-ahead log
  // to apply, a private copy of both. An older layout is read from a
  // private copy brought up to date; the file itself stays as it is.
  enum class OpenMode { CreateIfMissing, ExistingOnly, ReadOnly };

  // Opens the sidecar at `path`. CreateIfMissing makes a new one with the
  // current layout; ExistingOnly and ReadOnly leave `out` empty (and
  // succeed) when there is no file, ReadOnly also for an empty database. A
  // file that is not such a database, or one from a newer program (a
  // higher schema version), is a failure.
  static StoreStatus open(const std::string& path, OpenMode mode, std::unique_ptr<SidecarRepository>* out);

  ~SidecarRepository();
  SidecarRepository(const SidecarRepository&) = delete;
  SidecarRepository& operator=(const SidecarRepository&) = delete;

  // Stores the groups in one transaction; an empty group removes the
  // record's entry. An entry for the same ID replaces the one before.
  StoreStatus setGroups(const std::vector<SourceGroup>& groups);
  // Every stored group.
  StoreStatus loadGroups(SourceGroups* groups);
  // Forgets the records with these IDs (one transaction). What a
  // subscription brought in under them is remembered as deleted.
  StoreStatus removeIds(const std::vector<long long>& ids);
  // Forgets every record (the subscriptions' sources as deleted).
  StoreStatus clearAll();
  // Keeps only the entries of these records (ID and address both match):
  // for after a bulk delete on the table. A subscription's source whose
  // record is not among them is remembered as deleted.
  StoreStatus keepOnly(const std::vector<SourceGroup>& liveRecords);
  // The same by ID alone, for a caller that knows no addresses.
  StoreStatus removeMissing(const std::unordered_set<long long>& liveIds);

  const std::string& path() const { return path_; }

  // The check history (sidecar_history.cpp). Appends the checks in one
  // transaction, keeping at most `keepPerSource` per source; a record whose
  // address changed under the same ID starts a history of its own.
  // `recent` (when given) gets each record's source's latest outcomes after it.
  StoreStatus appendHistory(const std::vector<CheckRecord>& records, int keepPerSource,
                            std::vector<RecentOutcomes>* recent = nullptr);
  // The checks kept under one ID (`id` > 0) or all, by ID and then oldest
  // first; at most the latest `lastPerSource` of each ID (0: all). An ID's
  // checks may be of another address than its row has now: the caller
  // matches them (CheckRecord::addressKey), or asks loadHistoryOf.
  StoreStatus loadHistory(long long id, int lastPerSource, std::vector<CheckRecord>* out);
  // The checks of exactly the record with this ID and address, oldest
  // first, at most its latest `lastPerSource` (0: all).
  StoreStatus loadHistoryOf(long long id, std::string_view address, int lastPerSource, std::vector<CheckRecord>* out);
  // The latest outcomes of every source, for the grid's stability column,
  // are read through a StabilityReader (store/sidecar/stability_reader.h).

  // The subscriptions (sidecar_subscriptions.cpp): http(s) addresses whose
  // lists the user follows, in the order they were added. Adding one that
  // is there already changes nothing (`added` false).
  struct Subscription {
    long long id = 0;
    std::string url;
    long long deleted = 0;  // its sources the user deleted
  };
  StoreStatus addSubscription(const std::string& url, bool* added);
  StoreStatus listSubscriptions(std::vector<Subscription>* out);
  // `removed` false when there was no such subscription. What it brought
  // in is forgotten with it; the sources stay in the table.
  StoreStatus removeSubscription(const std::string& url, bool* removed);

  // A source a subscription brought in (or found held), by the address a
  // player opens (comparableAddress()), with the record holding it.
  struct SubscriptionSource {
    std::string address;
    long long id = 0;      // the record; 0 once the user deleted it
    long long stored = 0;  // addressKey() of that record's stored address
    bool deleted = false;  // the user deleted it: not to be added again
  };
  StoreStatus loadSubscriptionSources(long long subscription, std::vector<SubscriptionSource>* out);
  // Stores these entries (one transaction), each replacing the one of its
  // address.
  StoreStatus putSubscriptionSources(long long subscription, const std::vector<SubscriptionSource>& entries);

  // What playlists said of their sources (sidecar_playlist.cpp), UTF-8.
  // The row of a playlist's #EXTM3U attribute text (one row per distinct
  // text; `header` 0 for an empty text).
  StoreStatus putPlaylistHeader(const std::string& attributes, long long* header);
  // Stores the extras of these records in one transaction (an entry for
  // the same ID replaces the one before; empty extras remove it).
  struct KeyedExtras {
    long long id = 0;
    std::string address;  // the record's address (GBK, as stored)
    PlaylistExtras extras;
  };
  StoreStatus setPlaylistExtras(const std::vector<KeyedExtras>& entries);
  // Every source's extras and every header.
  StoreStatus loadPlaylistExtras(PlaylistExtrasTable* table);
  // Each source's playlist tvg-id (UTF-8, by ID and address, the way the
  // groups are kept); sources without one have no entry.
  StoreStatus loadTvgIds(SourceGroups* ids);
  // The #EXTM3U attribute texts of the playlists sources still hold, the
  // newest import's first (by the highest record ID that points at each).
  StoreStatus playlistHeadersNewestFirst(std::vector<std::string>* headers);
  // One record's extras (empty when there are none for exactly it).
  StoreStatus playlistExtrasOf(long long id, std::string_view address, PlaylistExtras* out);
  // A record's address changed: its extras follow it to the new address.
  StoreStatus movePlaylistExtras(long long id, std::string_view oldAddress, std::string_view newAddress);
  // The scheduled upkeep's last runs (sidecar_maintenance.cpp), one per
  // kind ("update", "check", "prune"), so a schedule goes on from them
  // after a restart. Times are UTC milliseconds since 1970. Its table is
  // made when first written; a sidecar without it has no runs.
  struct MaintenanceRun {
    std::string kind;
    long long startedMs = 0, endedMs = 0;
    bool ok = false;
    long long sources = 0, valid = 0, failed = 0, timedOut = 0, added = 0, removed = 0;
  };
  StoreStatus saveMaintenanceRun(const MaintenanceRun& run);
  StoreStatus loadMaintenanceRuns(std::vector<MaintenanceRun>* out);
  // An import's groups and extras record by record, all in one transaction
  // (sidecar_playlist.cpp): for a writer that works beside the table's
  // append. Nothing stands until ImportRows::commit().
  class ImportRows;
  StoreStatus beginImportRows(const std::string& header, std::unique_ptr<ImportRows>* out);

 private:
  friend class StabilityReader;
  SidecarRepository(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  // `file` is opened, `shown` names it in messages (a private copy is
  // named after the file it was copied from).
  static StoreStatus openWritable(const std::string& file, const std::string& shown,
                                  std::unique_ptr<SidecarRepository>* out);
  static StoreStatus openForReading(const std::string& path, std::unique_ptr<SidecarRepository>* out);
  // A private copy of the sidecar at `path` (from the open connection
  // `from` when given, else the file and its -wal), opened and brought up
  // to date; removed when the repository goes.
  static StoreStatus openCopy(const std::string& path, sqlite3* from, std::unique_ptr<SidecarRepository>* out);
  StoreStatus failure(std::string_view doing) const;
  StoreStatus exec(const char* sql, std::string_view doing);
  StoreStatus upgradeRecentChecks();
  StoreStatus readHistory(const char* sql, long long id, const long long* key, int lastPerSource,
                          std::vector<CheckRecord>* out);
  StoreStatus removeUnlisted(const std::vector<std::pair<long long, std::string_view>>& keep, bool byAddress);
  sqlite3* db_;
  std::string path_;
  std::string scratchFolder_;  // the private copy's folder, removed with it
};

class SidecarRepository::ImportRows {
 public:
  ~ImportRows();  // rolls back what was not committed
  ImportRows(const ImportRows&) = delete;
  ImportRows& operator=(const ImportRows&) = delete;
  // The record's group and extras, as setGroups and setPlaylistExtras store
  // them (an empty one clears what an earlier record with the ID left); the
  // #EXTM3U attributes get their row with the first extras. After a
  // failure nothing more is written.
  StoreStatus put(long long id, std::string_view address, std::string_view group, const PlaylistExtras& extras);
  StoreStatus commit();

 private:
  friend class SidecarRepository;
  ImportRows(SidecarRepository& repo, std::string header);
  SidecarRepository& repo_;
  std::string header_;
  long long headerRow_ = -1;  // -1 until the first extras ask for it
  std::unique_ptr<sidecar_sql::Statement> putGroup_, dropGroup_, putExtras_, dropExtras_;
  bool open_ = false;  // the transaction is running
};

// The failure text for a sidecar that cannot be used (GBK): names the file,
// gives the reason and says that the program works on the table alone.
std::string sidecarFailureText(const std::string& path, const std::string& utf8Reason);

}  // namespace tivora
