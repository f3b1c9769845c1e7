// The sidecar (store/sidecar/sidecar_repository.h) as the callers of the source
// table use it: each function finds the sidecar beside the file the store
// connection has open (sidecarPathFor) and keeps it in step with what was
// just done to the table. A store open over no file has no sidecar, and
// these functions then do nothing and succeed.
//
// Call them right after the table operation succeeded; a failure (GBK text
// saying that the program works on the table alone) is for the status line:
// the table's change stands either way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/stability_reader.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;
struct SourceRecord;

// The sidecar's path for the store's file; empty when it has none.
std::string sidecarPathOf(const DbConnection& store);

// Writes an empty store (StoreTemplate) at `path`. Without `replace` it
// refuses when a store or a sidecar is there already: the new rows would
// get the IDs of the old ones, and the old sidecar's groups and history
// with them. With `replace` the file and its sidecar go together: the
// sidecar (with its -wal and -shm) is removed first, then the new store
// takes the file's place with one rename, all while the old file's lock is
// held (a store another program has open is refused). A run cut off in
// between leaves the old store, perhaps without its sidecar, never the new
// store beside the old sidecar. A folder is never replaced.
StoreStatus createEmptyStore(const std::string& path, bool replace);

// After an append: stores the new records' groups (an empty group clears
// whatever an earlier record with the same ID left). Creates the sidecar
// when some group is not empty; otherwise touches only one that exists.
StoreStatus sidecarStoreGroups(const DbConnection& store, const std::vector<SourceGroup>& groups);

// After an append: stores what a playlist said of the new records, with
// its #EXTM3U attributes `header` (UTF-8; empty for none). Entries with
// empty extras clear whatever an earlier record with the same ID left.
// Creates the sidecar when some entry has extras; otherwise touches only
// one that exists.
StoreStatus sidecarStorePlaylistExtras(const DbConnection& store, const std::string& header,
                                       std::vector<SidecarRepository::KeyedExtras> entries);

// After an import's append: the new records' groups and what their playlist
// said, with one open of the sidecar (sidecarStoreGroups, then
// sidecarStorePlaylistExtras).
StoreStatus sidecarStoreImported(const DbConnection& store, const std::vector<SourceGroup>& groups,
                                 const std::string& header, std::vector<SidecarRepository::KeyedExtras> entries);

// sidecarStoreImported one record at a time, for a writer on a thread of
// its own beside the table's append (made on the thread that has `store`,
// used on one thread only). The sidecar is opened at the first record
// (created at the first with a group or extras: records before it had
// nothing to clear), and nothing stands until commit(); rollback() drops
// what was put since the last commit.
class SidecarImportWrite {
 public:
  SidecarImportWrite(const DbConnection& store, std::string header);
  // Whether an import into `store` has anything to do in the sidecar: it
  // has records with a group or extras (`content`), or a sidecar is there
  // to clear.
  static bool needed(const DbConnection& store, bool content);
  ~SidecarImportWrite();
  SidecarImportWrite(const SidecarImportWrite&) = delete;
  SidecarImportWrite& operator=(const SidecarImportWrite&) = delete;
  StoreStatus put(long long id, std::string_view address, std::string_view group, const PlaylistExtras& extras);
  StoreStatus commit();
  void rollback();

 private:
  std::string path_;
  std::string header_;
  bool looked_ = false;  // whether an existing sidecar was looked for
  std::unique_ptr<SidecarRepository> repo_;
  std::unique_ptr<SidecarRepository::ImportRows> rows_;
};

// Every source's playlist extras and the headers (none without a sidecar).
StoreStatus sidecarLoadPlaylistExtras(const DbConnection& store, PlaylistExtrasTable* table);

// One record's extras; empty when there are none for exactly that record.
StoreStatus sidecarPlaylistExtrasOf(const DbConnection& store, long long id, std::string_view address,
                                    PlaylistExtras* extras);

// The user changed a record's extras (its headers): they replace what was
// kept for exactly that record. Creates the sidecar when they are not empty.
StoreStatus sidecarReplacePlaylistExtras(const DbConnection& store, long long id, const std::string& address,
                                         const PlaylistExtras& extras);

// After an edit moved a record to a new address: its extras follow it.
StoreStatus sidecarMovePlaylistExtras(const DbConnection& store, long long id, std::string_view oldAddress,
                                      std::string_view newAddress);

// Every group the sidecar holds (none when there is no sidecar), read
// without writing the sidecar. Look a row's group up with
// groups.groupOf(id, address).
StoreStatus sidecarLoadGroups(const DbConnection& store, SourceGroups* groups);

// What a reload shows beside the table, with one open of the sidecar: every
// group, and a reader of the sources' latest outcomes for the stability
// column (both empty when there is no sidecar, or when it fails).
StoreStatus sidecarLoadExtras(const DbConnection& store, SourceGroups* groups, StabilityReader* stability);
// The same with each source's playlist tvg-id too (`tvgIds` keyed like the
// groups; groupOf gives a row's).
StoreStatus sidecarLoadExtras(const DbConnection& store, SourceGroups* groups, SourceGroups* tvgIds,
                              StabilityReader* stability);
// The sources' playlist tvg-ids alone (none without a sidecar).
StoreStatus sidecarLoadTvgIds(const DbConnection& store, SourceGroups* tvgIds);

// The checks kept under one ID (`id` > 0) or all, by ID and then oldest
// first, at most the latest `lastPerSource` of each ID (0: all); none when
// there is no sidecar. They may be of another address than a row's: match
// each against its row (CheckRecord::addressKey), or read one record's
// through sidecarLoadHistoryOf.
StoreStatus sidecarLoadHistory(const DbConnection& store, long long id, int lastPerSource,
                               std::vector<CheckRecord>* records);
// The checks of exactly the record with this ID and address.
StoreStatus sidecarLoadHistoryOf(const DbConnection& store, long long id, std::string_view address, int lastPerSource,
                                 std::vector<CheckRecord>* records);

// After deleting records by ID (SourceRepository::deleteIds: pass the IDs
// it reports deleted). Their groups and check history go; a subscription
// that brought one in remembers it as deleted by the user. The same holds
// for the three below: every delete of the user's goes through them.
StoreStatus sidecarForgetIds(const DbConnection& store, const std::vector<long long>& ids);

// After emptying the table (SourceRepository::clearAll).
StoreStatus sidecarForgetAll(const DbConnection& store);

// After a bulk filter: keeps the entries of exactly these records (ID and
// address), for a caller that has just read the table (a reload).
StoreStatus sidecarKeepOnly(const DbConnection& store, const std::vector<SourceRecord>& liveRecords);

// The same, reading the table's IDs and addresses itself through `store`.
StoreStatus sidecarKeepTableRows(DbConnection& store);

}  // namespace tivora
