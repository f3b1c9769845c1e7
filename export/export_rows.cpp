/*
 * Decides which rows an export takes, walks the rows of a store and words the closing message.
 * StoreRowSource loads the records, then the groups and playlist extras, and hands over one view
 * per record; ChannelNameRowSource wraps another source and changes only the name on the way
 * through. Neither filters: whoever takes the rows calls exportTakesRow.
 */
#include "export/export_rows.h"

#include "common/channels/channel_name.h"
#include "store/sidecar/playlist_extras.h"

#include <vector>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora {

std::string exportDoneText(long long rows, const std::string& file, const char* kindUtf8) {
  const std::string kind = kindUtf8 != nullptr && *kindUtf8 != '\0' ? std::string(kindUtf8) + " " : std::string();
  const std::string shown = "“" + file + "”";
  // An empty file is no success to report: the user looks for sources in it.
  if (rows == 0) return gbkFromUtf8(kind + "没有符合条件的节目源，" + shown + " 中没有导出任何节目源");
  return gbkFromUtf8(kind + "已导出 ") + formatInteger(rows) + gbkFromUtf8(" 条节目源到" + shown);
}

bool exportTakesRow(const ExportFilter& filter, const ExportRowView& row) {
  switch (filter.selection) {
    case ExportSelection::ByVerdict: return containsIgnoreCase(row.verdict, filter.word);
    case ExportSelection::AllRows: return true;
    case ExportSelection::CheckedRows: return row.checked;
  }
  return false;
}

StoreStatus StoreRowSource::forEachRow(const Visitor& visit) {
  std::vector<SourceRecord> records;
  StoreStatus s = SourceRepository(connection_).loadAll(&records);
  if (!s) return s;
  SourceGroups groups;
  groupsStatus_ = sidecarLoadGroups(connection_, &groups);
  // The first sidecar failure is the one kept: an error with the extras is recorded only when the
  // groups loaded. Neither stops the walk.
  if (StoreStatus e = sidecarLoadPlaylistExtras(connection_, &extras_); !e && groupsStatus_) groupsStatus_ = e;
  for (const SourceRecord& r : records) {
    ExportRowView view;
    view.name = r.name;
    view.address = r.address;
    view.time = r.time;
    view.verdict = r.verdict;
    view.group = groups.groupOf(r.id, r.address);
    view.id = r.id;
    visit(view);
  }
  return {};
}

StoreStatus ChannelNameRowSource::forEachRow(const Visitor& visit) {
  ChannelCache channels;
  return inner_.forEachRow([&](const ExportRowView& row) {
    std::string tvgId(row.tvgId);
    // The row's own tvg-id wins; only when it is empty are the inner source's extras searched,
    // which works here because the walk has already begun.
    if (const PlaylistExtrasTable* extras = tvgId.empty() ? inner_.playlistExtras() : nullptr) {
      if (const PlaylistExtras* e = extras->find(row.id, row.address)) tvgId = attributeValue(e->info, "tvg-id");
    }
    ExportRowView renamed = row;
    renamed.name = channels.channel(row.name, tvgId);
    visit(renamed);
  });
}

}  // namespace tivora
