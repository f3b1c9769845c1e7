#include "listview/list_loading.h"

#include <vector>

#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/text_rules.h"
#include "common/uptime.h"
#include "listview/grid_view_port.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

void setColumns(bool centreHeaders) {
  struct Spec {
    const char* caption;
    int width;
  };
  static const Spec kSpecs[SourceGrid::kColumnCount] = {
      {"", 20}, {"ID", 40}, {"节目名称", 190}, {"直播地址", 200}, {"添加时间", 120}, {"检测信息", 140}, {"ID", 0},
  };
  SourceGrid& grid = sourceGrid();
  for (int c = 0; c < SourceGrid::kColumnCount; ++c) {
    GridColumn column;
    column.caption = gbkFromUtf8(kSpecs[c].caption);
    column.width = kSpecs[c].width;
    column.checkBoxes = (c == 0);
    if (centreHeaders && c <= 4) column.headerAlignment = HeaderAlignment::Centre;
    grid.setColumn(c, std::move(column));
  }
}

void processPendingEvents() {
  if (GridViewPort* view = gridView()) view->processPendingEvents();
}

}  // namespace

unsigned verdictColour(std::string_view verdict) {
  static const std::string kInvalid = gbkFromUtf8("失效");
  static const std::string kTimeout = gbkFromUtf8("超时");
  static const std::string kValid = gbkFromUtf8("有效");
  const Settings& s = settings();
  unsigned colour = static_cast<unsigned>(s.defaultColor);
  if (textEquals(verdict, kInvalid)) colour = static_cast<unsigned>(s.invalidColor);
  if (textEquals(verdict, kTimeout)) colour = static_cast<unsigned>(s.timeoutColor);
  if (containsIgnoreCase(verdict, kValid)) colour = static_cast<unsigned>(s.validColor);
  return colour;
}

void colourRowByVerdict(int row, std::string_view verdict) {
  sourceGrid().setRowColour(row, verdictColour(verdict));
}

void setUpGrid() {
  SourceGrid& grid = sourceGrid();
  while (grid.rowCount() > 1) grid.deleteRow(1);
  setColumns(true);
}

void clearList() {
  StatusLine::SetText(gbkFromUtf8("清理列表中..."));
  sourceGrid().reset();
  setColumns(false);
  StatusLine::SetText(gbkFromUtf8("列表清理完成"));
}

void reloadList() {
  if (hasProbe()) return;
  static const std::string kName = gbkFromUtf8("节目名称");
  static const std::string kAddress = gbkFromUtf8("直播地址");
  static const std::string kTime = gbkFromUtf8("添加时间");
  static const std::string kVerdict = gbkFromUtf8("检测信息");
  static const std::string kId = "ID";
  static const std::string kQuery = gbkFromUtf8("select * from 电视直播源 order by ID desc");

  SourceGrid& grid = sourceGrid();
  RecordCursor cursor;
  clearList();
  processPendingEvents();

  cursor.Close();
  cursor.Open(kQuery, SourceStore(), true);
  cursor.MoveLast();
  const long long count = cursor.RecordCount();
  StatusLine::SetText(gbkFromUtf8("检测到 ") + formatInteger(count) +
                      gbkFromUtf8(" 条数据正在载入中请耐心等待...."));
  const std::uint64_t t0 = uptimeMs();

  // The rows are built in one vector, the grid's own, and handed back at once.
  std::vector<GridRow> rows = grid.takeRows();
  rows.clear();
  rows.reserve(static_cast<std::size_t>(count));
  for (long long i = 1; i <= count; ++i) {
    GridRow& row = rows.emplace_back();
    row.text[0] = formatInteger(i);
    row.text[1] = cursor.GetField(kName).asText();
    row.text[2] = cursor.GetField(kAddress).asText();
    row.text[3] = cursor.GetField(kTime).asText();
    row.text[4] = cursor.GetField(kVerdict).asText();
    row.colour = verdictColour(row.text[4]);
    row.text[5] = formatInteger(cursor.GetField(kId).asInteger());
    cursor.MovePrevious();
  }
  grid.replaceRows(std::move(rows));

  cursor.Close();
  if (GridViewPort* view = gridView()) view->untickCheckAllBox();
  const long long loaded = grid.rowCount() - 1;
  const double seconds = static_cast<double>(uptimeMs() - t0) / 1000.0;
  StatusLine::SetText(gbkFromUtf8("数据载入完毕！ 共载入节目源:") + formatInteger(loaded) +
                      gbkFromUtf8("条  耗时:") + formatSeconds(seconds) + gbkFromUtf8("秒"));
}

}  // namespace tivora
