// The .KVB export: a fresh copy of StoreTemplate holding one record per
// taken row (name, address, added time, check information, in row order),
// written through the exchange connection. One implementation for the
// program's worker and the companion.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "export/export_rows.h"

namespace tivora {

class DbConnection;

// The chosen path with ".KVB" appended, whatever it ends with.
std::string kavoExportFileName(std::string_view path);

// The run: shows "正在导出节目源请耐心等待.....", takes the rows, writes
// StoreTemplate to a new file beside path.KVB, opens `exchange` on it and
// appends the rows (holding the connection for the whole job, so no other
// exchange job interleaves), saves, closes, and only then puts the file in
// place of path.KVB. Shows exportDoneText (how many went to which file), or on failure
// "小Kavo格式 节目源导出失败！错误信息:" and the reason; the new file is then
// removed and an earlier path.KVB stays as it was. `stopRequested` (when
// given) is asked between steps. `path` is in the file system's own bytes.
ExportOutcome runKavoExport(ExportRowSource& source, const ExportFilter& filter, const std::string& path,
                           DbConnection& exchange, const ExportStatusSink& status,
                           const std::function<bool()>& stopRequested = {});
// The same run writing exactly `file` (a name the program has settled).
ExportOutcome runKavoExportToFile(ExportRowSource& source, const ExportFilter& filter, const std::string& file,
                                 DbConnection& exchange, const ExportStatusSink& status,
                                 const std::function<bool()>& stopRequested = {});

}  // namespace tivora
