#include "import/subscriptions.h"

#include <memory>
#include <unordered_set>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora {
namespace {

StoreStatus openSidecar(const DbConnection& store, std::unique_ptr<SidecarRepository>* out) {
  const std::string path = sidecarPathOf(store);
  if (path.empty()) {
    return StoreStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("节目源数据库没有打开，无法使用订阅。"));
  }
  return SidecarRepository::open(path, SidecarRepository::OpenMode::CreateIfMissing, out);
}

}  // namespace

StoreStatus listSubscriptions(const DbConnection& store, std::vector<std::string>* urls) {
  urls->clear();
  std::unique_ptr<SidecarRepository> sidecar;
  if (StoreStatus s = openSidecar(store, &sidecar); !s) return s;
  std::vector<SidecarRepository::Subscription> rows;
  if (StoreStatus s = sidecar->listSubscriptions(&rows); !s) return s;
  for (auto& r : rows) urls->push_back(std::move(r.url));
  return {};
}

StoreStatus addSubscription(const DbConnection& store, const std::string& url, bool* added) {
  *added = false;
  if (!isWebAddress(url)) {
    return StoreStatus::fail(StoreErrorCode::Constraint,
                             gbkFromUtf8("无法添加订阅（" + url + "）：只支持以 http:// 或 https:// 开头的网址。"));
  }
  std::unique_ptr<SidecarRepository> sidecar;
  if (StoreStatus s = openSidecar(store, &sidecar); !s) return s;
  return sidecar->addSubscription(url, added);
}

StoreStatus removeSubscription(const DbConnection& store, const std::string& url, bool* removed) {
  *removed = false;
  std::unique_ptr<SidecarRepository> sidecar;
  if (StoreStatus s = openSidecar(store, &sidecar); !s) return s;
  return sidecar->removeSubscription(url, removed);
}

StoreStatus updateAllSubscriptions(DbConnection& store, const FetchOptions& options, const FetchStatusSink& status,
                                   const StopToken& stop, std::vector<SubscriptionUpdate>* updates) {
  updates->clear();
  std::vector<std::string> urls;
  if (StoreStatus s = listSubscriptions(store, &urls); !s) return s;
  std::vector<SourceRecord> records;
  if (StoreStatus s = SourceRepository(store).loadAll(&records); !s) return s;
  std::unordered_set<std::string> held;
  held.reserve(records.size() * 2);
  for (SourceRecord& r : records) held.insert(std::move(r.address));
  records.clear();

  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (stop.stopRequested()) break;
    SubscriptionUpdate& u = updates->emplace_back();
    u.url = urls[i];
    if (status) {
      status(gbkFromUtf8("正在更新订阅 " + std::to_string(i + 1) + "/" + std::to_string(urls.size()) + "：") +
             gbkFromUtf8(u.url));
    }
    const FetchResult fetched = fetchUrl(u.url, options, {}, stop);
    u.fetchError = fetched.error;
    if (!fetched.ok()) {
      u.status = StoreStatus::fail(StoreErrorCode::Other, fetched.message);
      if (status) status(subscriptionUpdateText(u));
      continue;
    }
    // The sources as the import would read them; only new addresses go in
    // (a list naming an address twice adds it once).
    std::vector<NewSource> fresh;
    std::vector<std::string> groups;
    PlaylistKeep keep;  // stays empty for a text list
    const std::string text = importTextOfFetchedList(fetched.bytes, {}, &keep);
    const std::string now = addedTimeNow();
    SourceReader reader(text);
    for (SourcePair source; reader.next(source);) {
      if (!held.insert(source.address).second) {
        ++u.present;
        continue;
      }
      fresh.push_back({std::move(source.name), std::move(source.address), now, {}});
      groups.push_back(std::move(source.group));
    }
    std::vector<long long> stored;
    u.status = SourceRepository(store).appendBatchReporting(fresh, &stored);
    std::vector<SourceGroup> keyed;
    std::vector<SidecarRepository::KeyedExtras> extras;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      if (stored[k] == 0) {
        ++u.failed;
        held.erase(fresh[k].address);  // not in the store after all
        continue;
      }
      ++u.added;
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
    if (status) status(subscriptionUpdateText(u));
  }
  return {};
}

std::string subscriptionUpdateText(const SubscriptionUpdate& u) {
  if (u.fetchError != FetchError::None) return gbkFromUtf8("订阅更新失败：") + u.status.text();
  std::string text = gbkFromUtf8("订阅 " + u.url + "：新增 ") + formatInteger(u.added) + gbkFromUtf8(" 条，已有 ") +
                     formatInteger(u.present) + gbkFromUtf8(" 条，失败 ") + formatInteger(u.failed) + gbkFromUtf8(" 条");
  if (!u.status) text += gbkFromUtf8(" 错误信息:") + u.status.text();
  return text;
}

}  // namespace tivora
