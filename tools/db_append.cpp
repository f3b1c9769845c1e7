// `tivora-cli db append FILE`: appends one row to the source table per line of
// standard input ("name TAB address TAB time [TAB info]", UTF-8) and prints
// each new ID. Rows are committed in batches; an ID is printed only once
// its row is on disk.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

// Rows per commit: 2500 input lines are committed as 1000, 1000 and a final 500.
constexpr std::size_t kBatchRows = 1000;

// Keeps empty fields, so "a TAB TAB b" gives "a", "" and "b", and a trailing tab adds an empty
// last part. The result has one part more than the line has tabs.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

int fail(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "tivora-cli db append: %s: %s\n", file.c_str(), what.c_str());
  return 2;
}


int dbAppend(const std::vector<std::string>& args) {
  const std::string& path = args[0];
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(path, jet::OpenMode::ReadWrite, &db);
  if (!s.isOk()) return fail(path, s.toString());
  std::unique_ptr<jet::TableWriter> writer;
  s = jet::TableWriter::open(*db, jet::kSourceTableName, &writer);
  if (!s.isOk()) return fail(path, s.toString());
  // The rows below are filled by column position, so a table of another width is refused before
  // any input is read.
  if (writer->def().columns.size() != 5) return fail(path, "the source table does not have its five columns");

  std::vector<std::int64_t> pending;
  // Prints the pending IDs only after the writer has committed, then empties the list so that none
  // is printed twice. On failure it reports the error and prints no ID.
  auto commit = [&]() -> bool {
    jet::Status c = writer->commit();
    if (!c.isOk()) {
      fail(path, c.toString());
      return false;
    }
    for (std::int64_t id : pending) std::printf("%lld\n", static_cast<long long>(id));
    std::fflush(stdout);
    pending.clear();
    return true;
  };

  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    // Input with CRLF line ends would otherwise leave a carriage return in the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped but still counted, so the line number in an error matches the input.
    if (line.empty()) continue;
    const std::vector<std::string> parts = splitTabs(line);
    if (parts.size() < 3 || parts.size() > 4) {
      // The good rows before the bad line are kept and their IDs printed. The result can be
      // ignored because the exit status is 2 either way.
      commit();
      return fail(path, "line " + std::to_string(lineNo) + ": expected name, address, time and optional info separated by tabs");
    }
    std::vector<jet::Value> values(5);
    // Fields start at slot 1. Slot 0 is left unset and the row's ID comes back through insert();
    // with three fields slot 4 stays unset too.
    for (std::size_t i = 0; i < parts.size(); ++i) values[i + 1] = utf16FromUtf8(parts[i]);
    std::int64_t id = 0;
    s = writer->insert(values, &id);
    if (!s.isOk()) {
      commit();
      return fail(path, "line " + std::to_string(lineNo) + ": " + s.toString());
    }
    pending.push_back(id);
    if (pending.size() >= kBatchRows && !commit()) return 2;
  }
  // Commits the last, partly filled batch.
  if (!commit()) return 2;
  s = db->close();
  if (!s.isOk()) return fail(path, s.toString());
  return 0;
}

}  // namespace

void addDbAppendCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "append", R"(append "name TAB address TAB time [TAB info]" lines (UTF-8) from stdin, print each new ID)", "usage: tivora-cli db append FILE < lines\n");
  // Sized to one up front because the option binds to element 0 by reference; resizing the vector
  // later could leave that reference dangling.
  auto args = std::make_shared<std::vector<std::string>>(1);
  command->add_option("FILE", (*args)[0], "the store")->required();
  setAction(command, [args] {
    return dbAppend(*args);
  });
}

}  // namespace tivora::cli
