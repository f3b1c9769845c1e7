/*
 * Deletes groups of sources from the store after the user confirms, then brings the sidecar and
 * the on-screen list into line. Simple filters go through runBulkDelete as a delete call paired
 * with a count call, while the same-channel filter picks IDs in memory and the history filters
 * hand their choice to runHistoryFilter. The order is the same throughout: confirm, delete, tidy
 * the sidecar, reload, and only then write a closing status text, because reloadList writes status
 * texts of its own.
 */
#include "listview/bulk_filters.h"

#include <algorithm>
#include <unordered_map>

#include "common/channels/channel_name.h"
#include "common/gbk.h"
#include "common/source_address.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "store/source_repository.h"
#include "uikit/bridge/status_line.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "common/text_rules.h"
#include "settings/settings.h"
#include "store/sidecar/history_filters.h"
#include "uikit/bridge/prompts.h"

namespace tivora {

// `count` and `filter` are separate calls on one repository, so a pair has to select the same rows
// for the confirmed number to match what goes. A failed count ends the command before anything is
// asked or deleted.
void runBulkDelete(const std::function<StoreStatus(SourceRepository&)>& filter,
                   const std::function<StoreStatus(SourceRepository&, long long*)>& count) {
  SourceRepository repository(SourceStore());
  if (count) {
    long long n = 0;
    if (const StoreStatus c = count(repository, &n); !c) {
      StatusLine::SetText(gbkFromUtf8("操作失败，节目源未改动。错误信息:") + c.text());
      return;
    }
    if (n == 0) {
      StatusLine::SetText(nothingToDeleteText());
      return;
    }
    if (!ConfirmDeleteBox(n)) return;
  } else if (!ConfirmBox()) {
    return;
  }
  const StoreStatus s = filter(repository);
  if (!s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，节目源未改动。错误信息:") + s.text());
    return;
  }
  // What was kept beside the removed records goes with them.
  const StoreStatus extras = sidecarKeepTableRows(SourceStore());
  reloadList();
  // On full success nothing is written here, so the reload's own summary stays on the status line.
  if (!extras) StatusLine::SetText(extras.text());
}

void deleteInvalidSources() {
  runBulkDelete([](SourceRepository& r) { return r.deleteInvalid(); },
                [](SourceRepository& r, long long* n) { return r.countInvalid(n); });
}

void deleteTimedOutSources() {
  runBulkDelete([](SourceRepository& r) { return r.deleteTimedOut(); },
                [](SourceRepository& r, long long* n) { return r.countTimedOut(n); });
}

void deleteDuplicateAddresses() {
  runBulkDelete([](SourceRepository& r) { return r.deleteDuplicateAddresses(); },
                [](SourceRepository& r, long long* n) { return r.countDuplicateAddresses(n); });
}

void deleteDuplicateNames() {
  runBulkDelete([](SourceRepository& r) { return r.deleteDuplicateNames(); },
                [](SourceRepository& r, long long* n) { return r.countDuplicateNames(n); });
}

// Works in two passes, because the highest ID of a key is known only once all records are seen.
// IDs 3, 9 and 5 under one key leave 9 in lastOf, and the result is 3, 5. With `tvgIds` null an
// empty group is passed and the name alone decides the channel.
std::vector<long long> duplicateChannelAddressIds(const std::vector<SourceRecord>& records,
                                                  const SourceGroups* tvgIds) {
  ChannelCache channels;
  std::unordered_map<std::string, long long> lastOf;  // channel NUL address -> highest ID
  std::vector<std::pair<std::string, long long>> keyed;
  keyed.reserve(records.size());
  for (const SourceRecord& r : records) {
    std::string key = channels.channel(r.name, tvgIds ? tvgIds->groupOf(r.id, r.address) : std::string_view());
    // The NUL keeps the two parts apart: without it, channel "A" with address "BC" and channel
    // "AB" with address "C" would give the same key.
    key.push_back('\0');
    key.append(comparableAddress(r.address));
    // try_emplace copies the key, so it can still be moved into `keyed` below. For a key already
    // present it changes nothing, and the next line raises the stored ID if needed.
    auto [it, added] = lastOf.try_emplace(key, r.id);
    if (!added && r.id > it->second) it->second = r.id;
    keyed.emplace_back(std::move(key), r.id);
  }
  std::vector<long long> out;
  for (const auto& [key, id] : keyed) {
    if (lastOf[key] != id) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void deleteDuplicateChannelAddresses() {
  SourceRepository repository(SourceStore());
  std::vector<SourceRecord> records;
  if (const StoreStatus s = repository.loadAll(&records); !s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，节目源未改动。错误信息:") + s.text());
    return;
  }
  // A channel a tvg-id names counts as that channel; without them the
  // filter would judge by the names alone, so it does not run.
  SourceGroups tvgIds;
  if (const StoreStatus s = sidecarLoadTvgIds(SourceStore(), &tvgIds); !s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，节目源未改动。错误信息:") + s.text());
    return;
  }
  const std::vector<long long> ids = duplicateChannelAddressIds(records, &tvgIds);
  if (ids.empty()) {
    StatusLine::SetText(nothingToDeleteText());
    return;
  }
  if (!ConfirmDeleteBox(static_cast<long long>(ids.size()))) return;
  std::vector<long long> removed;
  // `removed` can be shorter than `ids` when the deletion fails partway, so the sidecar cleanup
  // and both messages go by `removed`.
  const StoreStatus s = repository.deleteIds(ids, &removed);
  // What was deleted is forgotten even when a later slice failed.
  const StoreStatus extras = sidecarForgetIds(SourceStore(), removed);
  // Reloads before looking at `s`, since a failed deletion may still have taken some rows away.
  reloadList();
  if (!s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，已删除 ") + formatInteger(static_cast<long long>(removed.size())) +
                        gbkFromUtf8(" 个节目源。错误信息:") + s.text());
    return;
  }
  std::string done = gbkFromUtf8("已删除 ") + formatInteger(static_cast<long long>(removed.size())) +
                     gbkFromUtf8(" 个同频道重复地址的节目源");
  if (!extras) done += "  " + extras.text();
  StatusLine::SetText(done);
}

// Has the same signature as bestPerNameRemovedText, so runHistoryFilterCommand can take either as
// its `doneText`.
std::string deadSourcesRemovedText(std::size_t removed, int n) {
  return gbkFromUtf8("已删除 ") + formatInteger(static_cast<long long>(removed)) + gbkFromUtf8(" 个最近 ") +
         formatInteger(n) + gbkFromUtf8(" 次检测全部失效或超时的节目源");
}

std::string bestPerNameRemovedText(std::size_t removed, int n) {
  return gbkFromUtf8("已删除 ") + formatInteger(static_cast<long long>(removed)) + gbkFromUtf8(" 个节目源，每个节目名称保留最好的 ") +
         formatInteger(n) + gbkFromUtf8(" 个");
}

namespace {

// `count` is read from the settings once by the caller and used for both the filter and the
// message, so the text names the number the filter worked with.
void runHistoryFilterCommand(HistoryFilter filter, int count, std::string (*doneText)(std::size_t, int)) {
  HistoryFilterResult result;
  bool nothing = false;
  // The callback gets the number chosen and returns whether to go on. `nothing` records why it
  // said no: an empty choice gets a status text, a refusal by the user ends silently.
  const StoreStatus s = runHistoryFilter(SourceStore(), filter, count, &result, [&nothing](std::size_t chosen) {
    nothing = chosen == 0;
    return chosen > 0 && ConfirmDeleteBox(static_cast<long long>(chosen));
  });
  // Only a cancelled run without an error skips the reload; a failure goes on, as some sources may
  // already be gone.
  if (s && result.cancelled) {
    if (nothing) StatusLine::SetText(nothingToDeleteText());
    return;
  }
  reloadList();
  if (!s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，已删除 ") + formatInteger(static_cast<long long>(result.removed.size())) +
                        gbkFromUtf8(" 个节目源。错误信息:") + s.text());
    return;
  }
  StatusLine::SetText(result.sidecar ? doneText(result.removed.size(), count)
                                     : doneText(result.removed.size(), count) + "  " + result.sidecar.text());
}

}  // namespace

void deleteRepeatedlyDeadSources() {
  runHistoryFilterCommand(HistoryFilter::DeadInLast, currentSettings()->deadChecks, deadSourcesRemovedText);
}

void keepBestSourcesPerName() {
  runHistoryFilterCommand(HistoryFilter::KeepBestPerName, currentSettings()->bestPerName, bestPerNameRemovedText);
}

// Only a to z are raised, so "ok" and "Ok" pass, while "OK " with a trailing space or an empty
// string does not.
bool confirmsClearAll(const std::string& typed) {
  std::string upper = typed;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == "OK";
}

void clearAllSources() {
  TextInputRequest request;
  request.title = gbkFromUtf8("高级操作");
  request.prompt = gbkFromUtf8("本操作会清空所有记录的节目源 如需清空请在输入框中 输入 OK");
  request.okText = gbkFromUtf8("确认输入(&O)");
  request.cancelText = gbkFromUtf8("取消(&C)");
  // A dialog that returns no value becomes an empty string, which confirmsClearAll turns down, so
  // nothing is cleared.
  const std::string typed = askText(request).value_or(std::string());
  if (!confirmsClearAll(typed)) return;
  const StoreStatus s = SourceRepository(SourceStore()).clearAll();
  if (!s) {
    StatusLine::SetText(gbkFromUtf8("操作失败，节目源未改动。错误信息:") + s.text());
    return;
  }
  // Runs only once the table has been cleared, so a failed clear leaves the sidecar's records with
  // their sources.
  const StoreStatus extras = sidecarForgetAll(SourceStore());
  reloadList();
  if (!extras) StatusLine::SetText(extras.text());
}

}  // namespace tivora
