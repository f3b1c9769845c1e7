/*
 * Runs external database readers as child processes and turns what they print into table names,
 * schema text or ReaderTable values. Each reader function builds a command line, runs it through
 * runCommand and checks the exit code; CSV output then goes through parseCsv, and JSON output
 * through parseJsonLines and fieldOf. Both routes end in optional strings, so NULL stays distinct
 * from an empty string. No state is kept between calls, and the functions that can fail return
 * false with a message in *error.
 */
#include "tests/support/jet_readers.h"

#include "tests/support/json_lite.h"
#include "tests/support/run_command.h"

namespace tivora::testsupport {

bool mdbTableNames(const std::string& file, bool system, std::vector<std::string>* out, std::string* error) {
  // With -1 the tool prints one name per line, so a table name containing spaces stays whole.
  std::vector<std::string> argv{"mdb-tables", "-1"};
  if (system) argv.push_back("-S");
  argv.push_back(file);
  CommandResult r = runCommand(argv);
  if (r.exitCode != 0) {
    *error = "mdb-tables failed: " + r.err;
    return false;
  }
  out->clear();
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    // The last name may come without a newline; the end of the text then closes it, and start =
    // end + 1 ends the loop.
    if (end == std::string::npos) end = r.out.size();
    std::string name = r.out.substr(start, end - start);
    if (!name.empty()) out->push_back(name);
    start = end + 1;
  }
  return true;
}

// Walks the text once, one field per turn of the loop, and stores a row when a field is followed
// by a newline or the end of the text. For example, a,"",<newline> gives the fields a, empty
// string and NULL. A final newline adds no extra row, while a blank line gives a row with one
// NULL.
bool parseCsv(const std::string& text, std::vector<std::vector<Field>>* rows, std::string* error) {
  rows->clear();
  std::vector<Field> row;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    Field field;
    if (text[i] == '"') {
      std::string value;
      ++i;
      while (true) {
        if (i >= n) {
          *error = "unterminated quoted field";
          return false;
        }
        if (text[i] == '"') {
          // A doubled quote stands for one quote character and does not end the field: "a""b" is
          // read as a"b. Commas and newlines inside the quotes are plain content.
          if (i + 1 < n && text[i + 1] == '"') {
            value.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(text[i++]);
      }
      // Assigned even when value is empty, which is what separates a quoted empty field from NULL.
      field = value;
    } else {
      std::size_t end = i;
      while (end < n && text[end] != ',' && text[end] != '\n') ++end;
      // An unquoted field of no length leaves the optional unset, that is NULL.
      if (end > i) field = text.substr(i, end - i);
      i = end;
    }
    row.push_back(field);
    if (i < n && text[i] == ',') {
      ++i;
      // More fields follow on this line, so the row stays open. In a,,b the second comma is seen
      // by the next turn, which reads an empty field there.
      if (i < n && text[i] != '\n') continue;
      // A comma at the end of a line or of the text: a last, empty field.
      row.push_back(std::nullopt);
    }
    // Only a quoted field can get here, as in "a"x: an unquoted one runs up to the next comma,
    // newline or end.
    if (i < n && text[i] != '\n') {
      *error = "junk after a quoted field";
      return false;
    }
    ++i;
    rows->push_back(std::move(row));
    row.clear();
  }
  return true;
}

bool mdbExport(const std::string& file, const std::string& table, ReaderTable* out, std::string* error) {
  CommandResult r = runCommand({"mdb-export", "-b", "hex", "-B", "-D", "%Y-%m-%d %H:%M:%S", "-T",
                                "%Y-%m-%d %H:%M:%S", file, table});
  if (r.exitCode != 0) {
    *error = "mdb-export failed: " + r.err;
    return false;
  }
  std::vector<std::vector<Field>> rows;
  if (!parseCsv(r.out, &rows, error)) return false;
  // A table without records still prints its header line, so no rows at all means the output is
  // unusable.
  if (rows.empty()) {
    *error = "mdb-export printed no header";
    return false;
  }
  out->name = table;
  out->columns.clear();
  for (const Field& f : rows[0]) out->columns.push_back(f.value_or(""));
  // Row 0 held the column names; the data starts after it.
  out->rows.assign(rows.begin() + 1, rows.end());
  return true;
}

std::string mdbSchema(const std::string& file) {
  CommandResult r = runCommand({"mdb-schema", file});
  return r.exitCode == 0 ? r.out : std::string();
}

namespace {
Field fieldOf(const Json& j) {
  // NULL must stay unset here, or it would compare equal to an empty string.
  if (j.isNull()) return std::nullopt;
  if (j.kind == Json::Kind::Bool) return std::string(j.boolean ? "true" : "false");
  return j.text;
}
}  // namespace

// The script's output is a stream in which a table line comes before its row lines; each row is
// added to the table pushed last, so the order of lines matters.
bool mdbReaderDump(const std::string& file, bool system, std::vector<ReaderTable>* out, std::string* error) {
  std::vector<std::string> argv{"node", std::string(TIVORA_NODE_DIR) + "/dump.mjs", file};
  if (system) argv.push_back("--system");
  CommandResult r = runCommand(argv);
  std::vector<Json> lines;
  if (!parseJsonLines(r.out, &lines, error)) return false;
  if (r.exitCode != 0) {
    *error = "mdb-reader failed: " + r.out + r.err;
    return false;
  }
  out->clear();
  for (const Json& line : lines) {
    if (const Json* t = line.find("table")) {
      if (const Json* e = line.find("error")) {
        *error = "mdb-reader failed on table " + t->text + ": " + e->text;
        return false;
      }
      ReaderTable table;
      table.name = t->text;
      // The key's presence alone sets the flag; its value is not looked at.
      table.unsupported = line.find("unsupported") != nullptr;
      if (const Json* cols = line.find("columns")) {
        for (const Json& c : cols->items) {
          table.columns.push_back(c.find("name") ? c.find("name")->text : "");
          table.types.push_back(c.find("type") ? c.find("type")->text : "");
        }
      }
      out->push_back(std::move(table));
    } else if (const Json* row = line.find("row")) {
      if (out->empty()) {
        *error = "row before any table";
        return false;
      }
      std::vector<Field> fields;
      for (const Json& v : row->items) fields.push_back(fieldOf(v));
      out->back().rows.push_back(std::move(fields));
    }
  }
  return true;
}

bool cliDump(const std::string& cli, const std::string& file, const std::string& table, ReaderTable* out,
             std::string* error) {
  CommandResult r = runCommand({cli, "db", "dump", file, table});
  if (r.exitCode != 0) {
    *error = "tivora-cli db dump failed: " + r.err;
    return false;
  }
  std::vector<Json> lines;
  if (!parseJsonLines(r.out, &lines, error)) return false;
  out->name = table;
  out->columns.clear();
  out->rows.clear();
  for (const Json& line : lines) {
    // Column names come from the keys of the first record, so a table without records gives no
    // columns and still succeeds.
    if (out->columns.empty()) {
      for (const auto& [k, v] : line.members) out->columns.push_back(k);
    }
    std::vector<Field> fields;
    for (const auto& [k, v] : line.members) fields.push_back(fieldOf(v));
    out->rows.push_back(std::move(fields));
  }
  return true;
}

}  // namespace tivora::testsupport
