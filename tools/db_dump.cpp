// `tivora-cli db dump FILE [TABLE]`: every row of a table as one JSON object
// per line, in scan order; values are JSON strings (see formatValue) or null.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "tools/json_string.h"
#include "store/jet/database.h"
#include "store/source_repository.h"

namespace tivora::cli {

int dbDump(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: tivora-cli db dump FILE [TABLE]\n");
    return 2;
  }
  const std::u16string tableName = args.size() == 2 ? utf16FromUtf8(args[1]) : utf16FromUtf8(utf8FromGbk(SourceRepository::tableName()));
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(args[0], jet::OpenMode::ReadOnly, &db);
  std::unique_ptr<jet::Table> table;
  if (s.isOk()) s = db->openTable(tableName, &table);
  if (!s.isOk()) {
    std::fprintf(stderr, "tivora-cli db dump: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  const jet::TableDef& def = table->def();
  std::vector<std::string> keys;
  for (const jet::ColumnDef& c : def.columns) {
    std::string k;
    appendJsonString(k, utf8FromUtf16(c.name));
    keys.push_back(k + ":");
  }
  std::string line;
  s = table->scan([&](const jet::Row& row) {
    line.clear();
    line.push_back('{');
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i) line.push_back(',');
      line += keys[i];
      if (jet::isNull(row.values[i])) line += "null";
      else appendJsonString(line, jet::formatValue(def.columns[i].type, row.values[i]));
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return true;
  });
  if (!s.isOk()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tivora-cli db dump: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  return 0;
}

}  // namespace tivora::cli
