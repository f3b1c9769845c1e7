#include "export/export_rows.h"

#include <vector>

#include "common/text_rules.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora {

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

}  // namespace tivora
