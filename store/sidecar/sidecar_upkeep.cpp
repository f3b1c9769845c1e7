/*
 * Creates empty store files, and carries reads and writes for a store to the SQLite sidecar beside
 * it. A typical call derives the sidecar's path from the store's connection, opens a repository,
 * does one operation and closes it on return; SidecarImportWrite instead keeps its repository and
 * a transaction open across many records. The open mode carries the main rule: a write with
 * content may create the sidecar, while clearing and forgetting work on one that exists. A
 * successful open can still leave the repository empty, which means there is nothing to do, so the
 * status is tested first and the pointer second.
 */
#include "store/sidecar/sidecar_upkeep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "common/file_places.h"
#include "common/gbk.h"
#include "common/system_error_text.h"
#include "store/db_connection.h"
#include "store/jet/file.h"
#include "store/jet/store_template.h"
#include "store/source_repository.h"
#include "store/sql/jet_messages.h"

namespace tivora {
namespace {

using Mode = SidecarRepository::OpenMode;

// Opens the store's sidecar; `repo` stays empty when there is none to open.
StoreStatus openFor(const DbConnection& store, Mode mode, std::unique_ptr<SidecarRepository>* repo) {
  // Cleared first, so that a store without a file path gives success with an empty `repo`, just as
  // a missing sidecar does under ExistingOnly and ReadOnly.
  repo->reset();
  const std::string path = sidecarPathOf(store);
  if (path.empty()) return {};
  return SidecarRepository::open(path, mode, repo);
}

// lstat() does not follow links, so a symbolic link whose target is gone still counts as existing.
// That agrees with O_EXCL in createNew, which refuses such a link too.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `err` is passed in rather than read from errno here, because calls made while the message is
// built could change errno.
StoreStatus systemFailure(const char* what, const std::string& path, int err) {
  return StoreStatus::fail(err == EACCES || err == EPERM || err == EROFS ? StoreErrorCode::ReadOnly
                           : err == ENOSPC                               ? StoreErrorCode::DiskFull
                           : err == ENOENT                               ? StoreErrorCode::NotFound
                                                                         : StoreErrorCode::Other,
                           fileFailureText(what, path, err));
}

// Writes the template's bytes to `fd` and syncs them.
StoreStatus writeTemplate(int fd, const std::string& path) {
  const std::vector<std::uint8_t> bytes = jet::storeTemplateBytes();
  std::size_t done = 0;
  // write() may take fewer bytes than asked: of 1000 bytes, a call that returns 600 moves `done`
  // to 600 and the next one asks for the other 400. An interrupted call is simply repeated. A
  // return of 0 sets no errno, so it is reported as a full disk instead of looping forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return systemFailure("无法写入", path, n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  // mkstemp() makes its file with mode 0600, and open() lets the umask take bits away; fchmod()
  // gives both kinds of new file 0644. The sync comes before any rename, so the store's name is
  // not given to bytes that have not been synced.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return systemFailure("无法写入", path, errno);
  return {};
}

// The sidecar at `path` with its write-ahead log and its shared memory,
// the log first: a log left without its file could be taken into a new
// sidecar of the same name.
StoreStatus removeSidecarFiles(const std::string& path) {
  // A file that is not there counts as removed. Any other error stops the loop, so the sidecar
  // itself is kept when its log could not be deleted.
  for (const std::string& file : {path + "-wal", path + "-shm", path}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return systemFailure("无法删除", file, errno);
  }
  return {};
}

StoreStatus createNew(const std::string& path) {
  // O_EXCL: a file that appeared meanwhile is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return systemFailure("无法创建", path, errno);
  StoreStatus s = writeTemplate(fd, path);
  // close() can report a late write error, but it must not hide an earlier failure, so it counts
  // only while `s` is still good.
  if (::close(fd) != 0 && s) s = systemFailure("无法写入", path, errno);
  // Reached only when the open above created the file, so this removes our own incomplete file and
  // never one that was there before.
  if (!s) ::unlink(path.c_str());
  return s;
}

// Builds the new store under a temporary name, then removes the old sidecar, then renames. Up to
// the removal a failure leaves the old store and its sidecar as they were.
StoreStatus replaceWithNew(const std::string& path, const std::string& sidecar) {
  struct stat st {};
  // Declared outside the block below so that the old file stays open until the function returns,
  // past the rename.
  std::unique_ptr<jet::PosixFile> held;
  // When stat() fails there is no file to hold, and the rename simply puts the new one in place.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return StoreStatus::fail(StoreErrorCode::NotJet4, sql::folderMessage(path));
    // Held until the new file has taken its place: no program writes the old one meanwhile.
    const jet::Status locked = jet::PosixFile::open(path, jet::OpenMode::ReadWrite, &held);
    if (!locked.isOk()) return sql::messageForEngine(locked, path).toStoreStatus();
  }
  // The temporary file lies in the store's own folder because rename() replaces a file atomically
  // only within one file system. mkstemp() writes the final name into `temp`, which the later
  // steps use.
  std::string temp = path + ".create-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return systemFailure("无法创建", temp, errno);
  StoreStatus s = writeTemplate(fd, temp);
  if (::close(fd) != 0 && s) s = systemFailure("无法写入", temp, errno);
  // The sidecar goes before the rename, so that the new store never stands beside the groups of
  // the old one. If the removal fails, the rename is skipped and the old store keeps its name.
  if (s) s = removeSidecarFiles(sidecar);
  if (s && ::rename(temp.c_str(), path.c_str()) != 0) {
    s = systemFailure("无法替换", path, errno);
  }
  // After a successful rename the temporary name no longer exists, so cleanup is needed on failure
  // alone.
  if (!s) ::unlink(temp.c_str());
  return s;
}

}  // namespace

StoreStatus createEmptyStore(const std::string& path, bool replace) {
  const std::string sidecar = sidecarPathFor(path);
  if (!replace) {
    if (exists(path)) {
      return StoreStatus::fail(StoreErrorCode::Constraint,
                               gbkFromUtf8("“" + path + "”已存在，未改动。要把它连同分组数据文件一起换成空的节目源数据库，请加 --force。"));
    }
    // The log is looked for as well as the sidecar: a -wal left on its own could be taken into the
    // sidecar that is later made under this name.
    if (exists(sidecar) || exists(sidecar + "-wal")) {
      return StoreStatus::fail(StoreErrorCode::Constraint,
                               gbkFromUtf8("“" + sidecar + "”已存在（以前的节目源数据库留下的分组和检测记录），未改动。"
                                           "要连同它一起重新建立，请加 --force。"));
    }
    return createNew(path);
  }
  return replaceWithNew(path, sidecar);
}

std::string sidecarPathOf(const DbConnection& store) {
  const std::string storePath = store.filePath();
  return storePath.empty() ? std::string() : sidecarPathFor(storePath);
}

StoreStatus sidecarStoreGroups(const DbConnection& store, const std::vector<SourceGroup>& groups) {
  // Groups that are all empty only clear entries, so they must not bring a sidecar into being.
  // {"", ""} opens ExistingOnly; {"", "News"} may create the file, and its first entry still
  // clears that record.
  bool anyGroup = false;
  for (const SourceGroup& g : groups) anyGroup = anyGroup || !g.group.empty();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, anyGroup ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->setGroups(groups) : StoreStatus();
}

namespace {

StoreStatus storeExtrasIn(SidecarRepository& repo, const std::string& header,
                          std::vector<SidecarRepository::KeyedExtras>& entries, bool any) {
  // The header's row is stored first because its number goes into the extras. When no entry has
  // content, no header row is made.
  long long headerRow = 0;
  if (any) {
    if (StoreStatus s = repo.putPlaylistHeader(header, &headerRow); !s) return s;
  }
  for (auto& e : entries) {
    // Empty extras are passed on untouched, since setPlaylistExtras reads them as a request to
    // remove the record's entry.
    if (!e.extras.empty()) e.extras.header = headerRow;
  }
  return repo.setPlaylistExtras(entries);
}

bool anyExtras(const std::vector<SidecarRepository::KeyedExtras>& entries) {
  for (const auto& e : entries) {
    if (!e.extras.empty()) return true;
  }
  return false;
}

}  // namespace

StoreStatus sidecarStoreImported(const DbConnection& store, const std::vector<SourceGroup>& groups,
                                 const std::string& header, std::vector<SidecarRepository::KeyedExtras> entries) {
  bool anyGroup = false;
  for (const SourceGroup& g : groups) anyGroup = anyGroup || !g.group.empty();
  // Worked out before the open, as either a group or some extras is reason enough to create the
  // sidecar.
  const bool any = anyExtras(entries);
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, anyGroup || any ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  // Groups and extras are stored by separate calls, each with its own transaction, so the groups
  // stand even when storing the extras fails.
  if (StoreStatus s = repo->setGroups(groups); !s) return s;
  return entries.empty() ? StoreStatus() : storeExtrasIn(*repo, header, entries, any);
}

// Opens nothing yet; the first put() that has something to do opens the sidecar.
SidecarImportWrite::SidecarImportWrite(const DbConnection& store, std::string header)
    : path_(sidecarPathOf(store)), header_(std::move(header)) {}

SidecarImportWrite::~SidecarImportWrite() = default;

// Rows without content still matter when a sidecar exists: an earlier record with the same ID may
// have left entries that put() has to clear.
bool SidecarImportWrite::needed(const DbConnection& store, bool content) {
  const std::string path = sidecarPathOf(store);
  return !path.empty() && (content || exists(path));
}

// Opens the sidecar as late as possible. Without a sidecar, a first record with no content looks
// once, finds none and sets `looked_`; a second such record returns at once; a third with group
// "News" creates the file and starts the transaction. The skipped records lose nothing, as a new
// sidecar holds no entries to clear.
StoreStatus SidecarImportWrite::put(long long id, std::string_view address, std::string_view group,
                                    const PlaylistExtras& extras) {
  if (!repo_) {
    const bool content = !group.empty() || !extras.empty();
    // A store over no file has no sidecar; one that is not there needs no clearing.
    if (path_.empty() || (looked_ && !content)) return {};
    looked_ = true;
    if (StoreStatus s = SidecarRepository::open(path_, content ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo_);
        !s) {
      return s;
    }
    if (!repo_) return {};
  }
  // One transaction spans the records up to commit() or rollback(). Both clear `rows_` but leave
  // `repo_` open, so a later put() starts a new transaction on the same connection.
  if (!rows_) {
    if (StoreStatus s = repo_->beginImportRows(header_, &rows_); !s) return s;
  }
  return rows_->put(id, address, group, extras);
}

StoreStatus SidecarImportWrite::commit() {
  // No transaction was started, so there is nothing to write and that is a success.
  if (!rows_) return {};
  StoreStatus s = rows_->commit();
  // Dropped even when the commit failed: the ImportRows destructor then rolls back what is still
  // uncommitted.
  rows_.reset();
  return s;
}

// The ImportRows destructor does the rollback; without a transaction this does nothing.
void SidecarImportWrite::rollback() { rows_.reset(); }

StoreStatus sidecarStorePlaylistExtras(const DbConnection& store, const std::string& header,
                                       std::vector<SidecarRepository::KeyedExtras> entries) {
  if (entries.empty()) return {};
  const bool any = anyExtras(entries);
  std::unique_ptr<SidecarRepository> repo;
  // Entries that are all empty are removals, for which a missing sidecar is not created.
  if (StoreStatus s = openFor(store, any ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  return storeExtrasIn(*repo, header, entries, any);
}

StoreStatus sidecarLoadPlaylistExtras(const DbConnection& store, PlaylistExtrasTable* table) {
  *table = PlaylistExtrasTable();
  std::unique_ptr<SidecarRepository> repo;
  // ReadOnly changes nothing in the sidecar. With none there, the caller gets success and the
  // empty table set above, not what `table` held before.
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  return repo ? repo->loadPlaylistExtras(table) : StoreStatus();
}

StoreStatus sidecarPlaylistExtrasOf(const DbConnection& store, long long id, std::string_view address,
                                    PlaylistExtras* extras) {
  *extras = PlaylistExtras();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  return repo ? repo->playlistExtrasOf(id, address, extras) : StoreStatus();
}

StoreStatus sidecarReplacePlaylistExtras(const DbConnection& store, long long id, const std::string& address,
                                         const PlaylistExtras& extras) {
  std::unique_ptr<SidecarRepository> repo;
  // Empty extras remove the record's entry, which needs an existing sidecar; extras with content
  // may create one.
  if (StoreStatus s = openFor(store, extras.empty() ? Mode::ExistingOnly : Mode::CreateIfMissing, &repo); !s) return s;
  return repo ? repo->setPlaylistExtras({{id, address, extras}}) : StoreStatus();
}

StoreStatus sidecarMovePlaylistExtras(const DbConnection& store, long long id, std::string_view oldAddress,
                                      std::string_view newAddress) {
  std::unique_ptr<SidecarRepository> repo;
  // Without a sidecar there are no extras to move, so none is created.
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->movePlaylistExtras(id, oldAddress, newAddress) : StoreStatus();
}

StoreStatus sidecarLoadGroups(const DbConnection& store, SourceGroups* groups) {
  *groups = SourceGroups();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  return repo ? repo->loadGroups(groups) : StoreStatus();
}

StoreStatus sidecarLoadExtras(const DbConnection& store, SourceGroups* groups, StabilityReader* stability) {
  return sidecarLoadExtras(store, groups, nullptr, stability);
}

StoreStatus sidecarLoadExtras(const DbConnection& store, SourceGroups* groups, SourceGroups* tvgIds,
                              StabilityReader* stability) {
  *groups = SourceGroups();
  // `tvgIds` may be null, as the shorter overload passes it; the tvg-ids are then not read at all.
  if (tvgIds) *tvgIds = SourceGroups();
  *stability = StabilityReader();
  std::unique_ptr<SidecarRepository> repo;
  // Opened ExistingOnly, unlike the other loads here, which use ReadOnly.
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  if (StoreStatus s = repo->loadGroups(groups); !s) return s;
  if (tvgIds) {
    if (StoreStatus s = repo->loadTvgIds(tvgIds); !s) return s;
  }
  // The repository is handed over to the reader, so this has to be the last use of `repo`; the
  // groups and tvg-ids are read before it.
  return StabilityReader::open(std::move(repo), stability);
}

StoreStatus sidecarLoadTvgIds(const DbConnection& store, SourceGroups* tvgIds) {
  *tvgIds = SourceGroups();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  return repo ? repo->loadTvgIds(tvgIds) : StoreStatus();
}

StoreStatus sidecarLoadHistory(const DbConnection& store, long long id, int lastPerSource,
                               std::vector<CheckRecord>* records) {
  records->clear();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  // Matches by ID alone, so the checks may belong to an earlier address under that ID;
  // sidecarLoadHistoryOf narrows them to one address.
  return repo ? repo->loadHistory(id, lastPerSource, records) : StoreStatus();
}

StoreStatus sidecarLoadHistoryOf(const DbConnection& store, long long id, std::string_view address, int lastPerSource,
                                 std::vector<CheckRecord>* records) {
  records->clear();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ReadOnly, &repo); !s) return s;
  return repo ? repo->loadHistoryOf(id, address, lastPerSource, records) : StoreStatus();
}

StoreStatus sidecarForgetIds(const DbConnection& store, const std::vector<long long>& ids) {
  // Nothing to forget, so the sidecar is not even opened.
  if (ids.empty()) return {};
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->removeIds(ids) : StoreStatus();
}

StoreStatus sidecarForgetAll(const DbConnection& store) {
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->clearAll() : StoreStatus();
}

StoreStatus sidecarKeepOnly(const DbConnection& store, const std::vector<SourceRecord>& liveRecords) {
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  std::vector<SourceGroup> keys;
  keys.reserve(liveRecords.size());
  // The group stays empty because keepOnly matches by ID and address. An empty `liveRecords`
  // leaves no keys, and so no entry is kept.
  for (const SourceRecord& r : liveRecords) keys.push_back({r.id, r.address, {}});
  return repo->keepOnly(keys);
}

StoreStatus sidecarKeepTableRows(DbConnection& store) {
  std::unique_ptr<SidecarRepository> repo;
  // Opened before the table is read, so a store without a sidecar is spared the full read.
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  std::vector<SourceGroup> keys;
  // The first callback reserves room for the rows; the second moves each address out of its
  // record, which avoids copying the whole table's addresses.
  StoreStatus s = SourceRepository(store).loadAll([&](std::size_t count) { keys.reserve(count); },
                                                   [&](SourceRecord& r) { keys.push_back({r.id, std::move(r.address), {}}); });
  // A table that cannot be read says nothing about which rows are gone.
  if (!s) return s;
  return repo->keepOnly(keys);
}

}  // namespace tivora
