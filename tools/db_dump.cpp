// `tivora-cli db dump FILE [TABLE]`: every row of a table as one JSON object
// per line, in scan order; values are JSON strings (see formatValue) or null.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "common/json_string.h"
#include "store/jet/database.h"
#include "store/jet/text_codec.h"
#include "store/source_repository.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

int dbDump(const std::vector<std::string>& args) {
  // Two entries mean TABLE was given; addDbDumpCommand drops the second when it was not. The
  // default name is kept in GBK, so it goes through UTF-8 to reach the UTF-16 that openTable
  // takes.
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
  // Each column name is escaped once here, with its colon, so the scan only appends keys[i]. keys,
  // isText and row.values are all indexed by column position and must keep the order of
  // def.columns.
  std::vector<std::string> keys;
  for (const jet::ColumnDef& c : def.columns) {
    std::string k;
    appendJsonString(k, utf8FromUtf16(c.name));
    keys.push_back(k + ":");
  }
  // Texts come in their stored form and go straight into the line through
  // one reused UTF-16 buffer; lines leave in large blocks.
  constexpr std::size_t kFlushBytes = 1 << 16;
  std::string out;
  // The size is tested only after a whole row, so the buffer runs past kFlushBytes by up to one
  // row; the doubled reserve leaves room for that.
  out.reserve(kFlushBytes * 2);
  std::u16string text;
  std::vector<bool> isText;
  for (const jet::ColumnDef& c : def.columns) {
    isText.push_back(c.type == jet::ColumnType::Text || c.type == jet::ColumnType::Memo);
  }
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room and its error code needs no test.
  char number[24];
  s = table->scan(
      [&](const jet::Row& row) {
        out.push_back('{');
        for (std::size_t i = 0; i < row.values.size(); ++i) {
          if (i) out.push_back(',');
          out += keys[i];
          const jet::Value& v = row.values[i];
          if (jet::isNull(v)) {
            out += "null";
          } else if (const auto* stored = isText[i] ? std::get_if<jet::Bytes>(&v) : nullptr) {
            text.clear();
            // The first callback gets n single bytes and widens each to one UTF-16 unit. The
            // second gets n units, not n bytes, and so reads 2 * n bytes.
            jet::visitTextRuns(
                stored->data(), stored->size(),
                [&](const std::uint8_t* p, std::size_t n) { text.append(p, p + n); },
                [&](const std::uint8_t* p, std::size_t n) {
                  const std::size_t at = text.size();
                  text.resize(at + n);
                  for (std::size_t k = 0; k < n; ++k) {
                    // Low byte first: 0x2D 0x4E becomes 0x4E2D.
                    text[at + k] = static_cast<char16_t>(p[2 * k] | (p[2 * k + 1] << 8));
                  }
                });
            appendJsonUtf16(out, text);
          } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            out.push_back('"');
            out.append(number, std::to_chars(number, number + sizeof number, *n).ptr);
            out.push_back('"');
          } else {
            appendJsonString(out, jet::formatValue(def.columns[i].type, v));
          }
        }
        out += "}\n";
        if (out.size() >= kFlushBytes) {
          std::fwrite(out.data(), 1, out.size(), stdout);
          out.clear();
        }
        return true;
      },
      jet::ReadOptions{jet::TextForm::Stored, nullptr});
  // The rest goes out before the status is tested, so rows read ahead of a scan failure are still
  // printed; the flush below puts them before the error text.
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!s.isOk()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tivora-cli db dump: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  return 0;
}

}  // namespace

void addDbDumpCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "dump", "every row as a JSON object per line (default the source table)", "usage: tivora-cli db dump FILE [TABLE]\n");
  auto args = std::make_shared<std::vector<std::string>>(2);
  command->add_option("FILE", (*args)[0], "the Jet 4 file")->required();
  CLI::Option* table = command->add_option("TABLE", (*args)[1], "the table (default the source table)");
  setAction(command, [args, table] {
    // The shared strings are what the options write into, so the action works on a copy and
    // removes the unused TABLE slot there.
    std::vector<std::string> given = *args;
    if (table->count() == 0) given.pop_back();
    return dbDump(given);
  });
}

}  // namespace tivora::cli
