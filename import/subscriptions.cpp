/*
 * Keeps the followed addresses in the sidecar and brings the streams behind them into the store.
 * Each public call that takes a store opens the sidecar for itself and hands back the failed
 * status when that does not work. An update first indexes the store's rows, then takes the
 * subscriptions in turn: download, decode, sort every source into held, deleted, repeated or new,
 * append the new ones in one batch, and last record in the sidecar what changed. The index is
 * shared by the whole run and grows with it, so the result of one subscription depends on those
 * before it.
 */
#include "import/subscriptions.h"

#include <memory>
#include <string_view>
#include <unordered_map>

#include "common/gbk.h"
#include "common/source_address.h"
#include "common/text_rules.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora {
namespace {

// Success does not promise a repository: under ReadOnly and ExistingOnly the callers also check
// `out` for null and take that as nothing subscribed. Under CreateIfMissing the caller uses it at
// once.
StoreStatus openSidecar(const DbConnection& store, SidecarRepository::OpenMode mode,
                        std::unique_ptr<SidecarRepository>* out) {
  const std::string path = sidecarPathOf(store);
  if (path.empty()) {
    return StoreStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("节目源数据库没有打开，无法使用订阅。"));
  }
  return SidecarRepository::open(path, mode, out);
}

}  // namespace

// Without a "#", find gives npos and substr keeps the whole text. The path keeps its letter case,
// so two addresses that differ only there are two lists.
std::string subscriptionKey(const std::string& url) {
  // A "#" is never part of a multi-byte character, in UTF-8 or GBK.
  return withLowerSchemeAndHost(std::string_view(url).substr(0, url.find('#')));
}

StoreStatus listSubscriptions(const DbConnection& store, std::vector<SubscriptionEntry>* entries) {
  entries->clear();
  std::unique_ptr<SidecarRepository> sidecar;
  // Read without writing: no sidecar is none subscribed.
  if (StoreStatus s = openSidecar(store, SidecarRepository::OpenMode::ReadOnly, &sidecar); !s) return s;
  if (!sidecar) return {};
  std::vector<SidecarRepository::Subscription> rows;
  if (StoreStatus s = sidecar->listSubscriptions(&rows); !s) return s;
  for (auto& r : rows) entries->push_back({std::move(r.url), r.deleted});
  return {};
}

StoreStatus listSubscriptions(const DbConnection& store, std::vector<std::string>* urls) {
  urls->clear();
  std::vector<SubscriptionEntry> entries;
  if (StoreStatus s = listSubscriptions(store, &entries); !s) return s;
  // Only the addresses are passed on; the deleted counts of the entries are dropped.
  for (auto& e : entries) urls->push_back(std::move(e.url));
  return {};
}

StoreStatus addSubscription(const DbConnection& store, const std::string& url, bool* added) {
  *added = false;
  if (!isWebAddress(url)) {
    return StoreStatus::fail(StoreErrorCode::Constraint,
                             gbkFromUtf8("无法添加订阅（" + url + "）：只支持以 http:// 或 https:// 开头的网址。"));
  }
  std::unique_ptr<SidecarRepository> sidecar;
  if (StoreStatus s = openSidecar(store, SidecarRepository::OpenMode::CreateIfMissing, &sidecar); !s) return s;
  std::vector<SidecarRepository::Subscription> rows;
  if (StoreStatus s = sidecar->listSubscriptions(&rows); !s) return s;
  // The keys are compared here, while the address is stored as the caller spelled it. A match
  // returns success with `added` still false, so callers must look at both.
  const std::string key = subscriptionKey(url);
  for (const auto& r : rows) {
    if (subscriptionKey(r.url) == key) return {};
  }
  return sidecar->addSubscription(url, added);
}

StoreStatus removeSubscription(const DbConnection& store, const std::string& url, bool* removed) {
  *removed = false;
  std::unique_ptr<SidecarRepository> sidecar;
  if (StoreStatus s = openSidecar(store, SidecarRepository::OpenMode::ExistingOnly, &sidecar); !s) return s;
  if (!sidecar) return {};
  std::vector<SidecarRepository::Subscription> rows;
  if (StoreStatus s = sidecar->listSubscriptions(&rows); !s) return s;
  const std::string key = subscriptionKey(url);
  for (const auto& r : rows) {
    // The stored spelling goes to the sidecar, not `url`, since the two may differ in letter case
    // or fragment. With no match the call still succeeds and `removed` stays false.
    if (subscriptionKey(r.url) == key) return sidecar->removeSubscription(r.url, removed);
  }
  return {};
}

namespace {

// The first record holding each stream, by comparableAddress().
struct HeldSource {
  long long id = 0;
  long long stored = 0;  // addressKey() of its stored address
  std::string name;
};

// Two views of the store's rows: by stream, to find sources already held, and by id, to notice
// records that are gone or have another address.
struct HeldSources {
  std::unordered_map<std::string, HeldSource> byAddress;
  std::unordered_map<long long, long long> storedById;
  void add(long long id, const std::string& address, const std::string& name) {
    const long long stored = addressKey(address);
    storedById[id] = stored;
    // try_emplace keeps the first record of a stream, so a later duplicate changes storedById but
    // not which id and name stand for the stream.
    byAddress.try_emplace(comparableAddress(address), HeldSource{id, stored, name});
  }
};

// Failures are left in `u.status` instead of being returned, so the caller's loop goes on. `held`
// is both read and extended.
void updateOne(DbConnection& store, SidecarRepository& sidecar, long long subscription, const std::string& body,
               const SubscriptionUpdateChoice& choice, HeldSources& held, const FetchStatusSink& status,
               SubscriptionUpdate& u) {
  using Entry = SidecarRepository::SubscriptionSource;
  std::vector<Entry> entries;
  if (StoreStatus s = sidecar.loadSubscriptionSources(subscription, &entries); !s) {
    u.status = s;
    return;
  }
  std::unordered_map<std::string, Entry> known;
  std::vector<Entry> changed;
  for (Entry& e : entries) {
    // A record gone, or holding another address now, without the upkeep
    // hearing of it (a statement of the companion, another program) was
    // deleted by the user all the same.
    if (!e.deleted) {
      const auto it = held.storedById.find(e.id);
      if (it == held.storedById.end() || it->second != e.stored) {
        e.deleted = true;
        e.id = 0;
        changed.push_back(e);
      }
    }
    // Copied first because the key and the moved entry go into the same call; moving the entry
    // would otherwise empty the address the key is made from.
    std::string address = e.address;
    known.emplace(std::move(address), std::move(e));
  }
  entries.clear();

  // The sources as the import would read them; only new streams go in.
  std::vector<NewSource> fresh;
  std::vector<std::string> freshKeys, groups;
  std::unordered_map<std::string, std::string> freshNames;  // a stream this list names twice is added once
  PlaylistKeep keep;  // stays empty for a text list
  const std::string text = importTextOfFetchedList(body, {}, &keep);
  // One time for the whole batch, so all sources added by this pass carry the same one.
  const std::string now = addedTimeNow();
  SourceReader reader(text);
  for (SourcePair source; reader.next(source);) {
    // Each source read ends in exactly one of present, deleted, added or failed. Ten lines with
    // six held, one deleted, one repeated and two new, one of which is not stored, give read 10,
    // present 7, deleted 1, added 1, failed 1.
    ++u.read;
    std::string key = comparableAddress(source.address);
    const auto was = known.find(key);
    const bool wasDeleted = was != known.end() && was->second.deleted;
    // Looked up before the deletion is considered: a stream the store holds under any record
    // counts as present, and adopting it below clears the deleted mark.
    if (const auto h = held.byAddress.find(key); h != held.byAddress.end()) {
      ++u.present;
      if (h->second.name != source.name) ++u.renamed;
      if (was == known.end() || wasDeleted || was->second.id != h->second.id) {
        // A stream held already (brought in before these records were
        // kept, or held by another record, one the duplicate filter kept
        // say) is this list's from now on.
        Entry adopted{key, h->second.id, h->second.stored, false};
        changed.push_back(adopted);
        // Updates `known` too, so a second line with the same stream finds the matching id and is
        // not put into `changed` again.
        known.insert_or_assign(key, std::move(adopted));
      }
      continue;
    }
    if (wasDeleted && !choice.readdDeleted) {
      ++u.deleted;
      continue;
    }
    if (const auto f = freshNames.find(key); f != freshNames.end()) {
      ++u.present;
      if (f->second != source.name) ++u.renamed;
      continue;
    }
    // The name is copied here before the next line moves it away, and the key is moved last
    // because it is still needed. `fresh`, `freshKeys` and `groups` grow together: index k means
    // the same source in all three.
    freshNames.emplace(key, source.name);
    fresh.push_back({std::move(source.name), std::move(source.address), now, {}});
    freshKeys.push_back(std::move(key));
    groups.push_back(std::move(source.group));
  }
  std::vector<long long> stored;
  // A failed batch does not end the pass. `stored` gives an id per source, with 0 or a missing
  // element for one not stored, so the rows that did go in are still recorded below.
  u.status = SourceRepository(store).appendBatchReporting(fresh, &stored);
  std::vector<SourceGroup> keyed;
  std::vector<SidecarRepository::KeyedExtras> extras;
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    if (k >= stored.size() || stored[k] == 0) {
      ++u.failed;
      continue;
    }
    ++u.added;
    // Makes the new row visible to the subscriptions still to come: a stream two lists share is
    // added by the first and counted as present by the second.
    held.add(stored[k], fresh[k].address, fresh[k].name);
    changed.push_back({freshKeys[k], stored[k], addressKey(fresh[k].address), false});
    keyed.push_back({stored[k], fresh[k].address, std::move(groups[k])});
    extras.push_back({stored[k], fresh[k].address, keep.take(fresh[k].address)});
  }
  if (!keyed.empty()) {
    // Groups the sidecar cannot take leave the rows stored; say so.
    if (StoreStatus s = sidecarStoreGroups(store, keyed); !s && status) status(s.text());
    // What the subscription's playlist said of the new sources, and its header.
    if (StoreStatus s = sidecarStorePlaylistExtras(store, keep.header, std::move(extras)); !s && status) {
      status(s.text());
    }
  }
  // Without this the next update could not tell a deleted source from a
  // new one; the rows stand either way.
  if (StoreStatus s = sidecar.putSubscriptionSources(subscription, changed); !s && u.status) u.status = s;
}

}  // namespace

StoreStatus updateAllSubscriptions(DbConnection& store, const FetchOptions& options, const FetchStatusSink& status,
                                   const StopToken& stop, std::vector<SubscriptionUpdate>* updates,
                                   const SubscriptionUpdateChoice& choice) {
  updates->clear();
  std::unique_ptr<SidecarRepository> sidecar;
  // No sidecar is none subscribed.
  if (StoreStatus s = openSidecar(store, SidecarRepository::OpenMode::ExistingOnly, &sidecar); !s) return s;
  if (!sidecar) return {};
  std::vector<SidecarRepository::Subscription> subscriptions;
  if (StoreStatus s = sidecar->listSubscriptions(&subscriptions); !s) return s;
  if (!choice.onlyUrl.empty()) {
    const std::string key = subscriptionKey(choice.onlyUrl);
    // When no subscription matches, the list becomes empty and the call succeeds with no updates.
    std::erase_if(subscriptions, [&](const auto& sub) { return subscriptionKey(sub.url) != key; });
  }
  HeldSources held;
  {
    // The block frees the full records before the downloads start; only the two indexes stay in
    // memory.
    std::vector<SourceRecord> records;
    if (StoreStatus s = SourceRepository(store).loadAll(&records); !s) return s;
    held.byAddress.reserve(records.size());
    held.storedById.reserve(records.size());
    for (const SourceRecord& r : records) held.add(r.id, r.address, r.name);
  }

  for (std::size_t i = 0; i < subscriptions.size(); ++i) {
    // A stop between two subscriptions leaves `updates` shorter than the list and still returns
    // success. A stop during a download shows up as that subscription's fetch error.
    if (stop.stopRequested()) break;
    // The reference is good for this round only, since the next emplace_back may move the
    // elements.
    SubscriptionUpdate& u = updates->emplace_back();
    u.url = subscriptions[i].url;
    if (status) {
      status(gbkFromUtf8("正在更新订阅 " + std::to_string(i + 1) + "/" + std::to_string(subscriptions.size()) + "：") +
             gbkFromUtf8(u.url));
    }
    const FetchResult fetched = fetchUrl(u.url, options, {}, stop);
    u.fetchError = fetched.error;
    if (!fetched.ok()) {
      // The fetch's message is GBK already and is not converted again.
      u.status = StoreStatus::fail(StoreErrorCode::Other, fetched.message);
    } else {
      updateOne(store, *sidecar, subscriptions[i].id, fetched.bytes, choice, held, status, u);
    }
    if (status) status(subscriptionUpdateText(u));
  }
  return {};
}

std::string subscriptionUpdateText(const SubscriptionUpdate& u) {
  // No counts after a failed fetch, because no list was read. A store failure instead keeps the
  // counts and adds its text at the end.
  if (u.fetchError != FetchError::None) return gbkFromUtf8("订阅更新失败：") + u.status.text();
  std::string text = gbkFromUtf8("订阅 " + u.url + "：新增 ") + formatInteger(u.added) + gbkFromUtf8(" 条，已有 ") +
                     formatInteger(u.present) + gbkFromUtf8(" 条");
  // The renamed ones are part of the present ones: present 5 and renamed 2 means five held, two of
  // them under another name.
  if (u.renamed > 0) text += gbkFromUtf8("（其中 ") + formatInteger(u.renamed) + gbkFromUtf8(" 条只是换了名称，未再添加）");
  if (u.deleted > 0) text += gbkFromUtf8("，已删除的 ") + formatInteger(u.deleted) + gbkFromUtf8(" 条未加回");
  text += gbkFromUtf8("，失败 ") + formatInteger(u.failed) + gbkFromUtf8(" 条");
  if (u.read == 0) text += gbkFromUtf8("。列表中没有读到任何节目源");
  if (!u.status) text += gbkFromUtf8(" 错误信息:") + u.status.text();
  return text;
}

}  // namespace tivora
