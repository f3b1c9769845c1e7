#include "store/sidecar/sidecar_upkeep.h"

#include <memory>
#include <utility>

#include "common/file_places.h"
#include "store/db_connection.h"
#include "store/source_repository.h"

namespace tivora {
namespace {

using Mode = SidecarRepository::OpenMode;

// Opens the store's sidecar; `repo` stays empty when there is none to open.
StoreStatus openFor(const DbConnection& store, Mode mode, std::unique_ptr<SidecarRepository>* repo) {
  repo->reset();
  const std::string path = sidecarPathOf(store);
  if (path.empty()) return {};
  return SidecarRepository::open(path, mode, repo);
}

}  // namespace

std::string sidecarPathOf(const DbConnection& store) {
  const std::string storePath = store.filePath();
  return storePath.empty() ? std::string() : sidecarPathFor(storePath);
}

StoreStatus sidecarStoreGroups(const DbConnection& store, const std::vector<SourceGroup>& groups) {
  bool anyGroup = false;
  for (const SourceGroup& g : groups) anyGroup = anyGroup || !g.group.empty();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, anyGroup ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->setGroups(groups) : StoreStatus();
}

namespace {

StoreStatus storeExtrasIn(SidecarRepository& repo, const std::string& header,
                          std::vector<SidecarRepository::KeyedExtras>& entries, bool any) {
  long long headerRow = 0;
  if (any) {
    if (StoreStatus s = repo.putPlaylistHeader(header, &headerRow); !s) return s;
  }
  for (auto& e : entries) {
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
  const bool any = anyExtras(entries);
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, anyGroup || any ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  if (StoreStatus s = repo->setGroups(groups); !s) return s;
  return entries.empty() ? StoreStatus() : storeExtrasIn(*repo, header, entries, any);
}

StoreStatus sidecarStorePlaylistExtras(const DbConnection& store, const std::string& header,
                                       std::vector<SidecarRepository::KeyedExtras> entries) {
  if (entries.empty()) return {};
  const bool any = anyExtras(entries);
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, any ? Mode::CreateIfMissing : Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  return storeExtrasIn(*repo, header, entries, any);
}

StoreStatus sidecarLoadPlaylistExtras(const DbConnection& store, PlaylistExtrasTable* table) {
  *table = PlaylistExtrasTable();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->loadPlaylistExtras(table) : StoreStatus();
}

StoreStatus sidecarPlaylistExtrasOf(const DbConnection& store, long long id, std::string_view address,
                                    PlaylistExtras* extras) {
  *extras = PlaylistExtras();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->playlistExtrasOf(id, address, extras) : StoreStatus();
}

StoreStatus sidecarReplacePlaylistExtras(const DbConnection& store, long long id, const std::string& address,
                                         const PlaylistExtras& extras) {
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, extras.empty() ? Mode::ExistingOnly : Mode::CreateIfMissing, &repo); !s) return s;
  return repo ? repo->setPlaylistExtras({{id, address, extras}}) : StoreStatus();
}

StoreStatus sidecarMovePlaylistExtras(const DbConnection& store, long long id, std::string_view oldAddress,
                                      std::string_view newAddress) {
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->movePlaylistExtras(id, oldAddress, newAddress) : StoreStatus();
}

StoreStatus sidecarLoadGroups(const DbConnection& store, SourceGroups* groups) {
  *groups = SourceGroups();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->loadGroups(groups) : StoreStatus();
}

StoreStatus sidecarLoadExtras(const DbConnection& store, SourceGroups* groups, StabilityReader* stability) {
  *groups = SourceGroups();
  *stability = StabilityReader();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  if (StoreStatus s = repo->loadGroups(groups); !s) return s;
  return StabilityReader::open(std::move(repo), stability);
}

StoreStatus sidecarLoadHistory(const DbConnection& store, long long id, int lastPerSource,
                               std::vector<CheckRecord>* records) {
  records->clear();
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  return repo ? repo->loadHistory(id, lastPerSource, records) : StoreStatus();
}

StoreStatus sidecarForgetIds(const DbConnection& store, const std::vector<long long>& ids) {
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
  for (const SourceRecord& r : liveRecords) keys.push_back({r.id, r.address, {}});
  return repo->keepOnly(keys);
}

StoreStatus sidecarKeepTableRows(DbConnection& store) {
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = openFor(store, Mode::ExistingOnly, &repo); !s) return s;
  if (!repo) return {};
  std::vector<SourceGroup> keys;
  StoreStatus s = SourceRepository(store).loadAll([&](std::size_t count) { keys.reserve(count); },
                                                   [&](SourceRecord& r) { keys.push_back({r.id, std::move(r.address), {}}); });
  // A table that cannot be read says nothing about which rows are gone.
  if (!s) return s;
  return repo->keepOnly(keys);
}

}  // namespace tivora
