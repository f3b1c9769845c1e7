// `tivora-cli db check FILE`: runs the consistency check; prints "ok" and
// the row count of the source table (or of every user table when it is absent),
// or one line per fault and exits 2.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

int dbCheck(const std::vector<std::string>& args) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(args[0], jet::OpenMode::ReadOnly, &db);
  if (s.isOk()) {
    jet::IntegrityReport report;
    s = jet::checkIntegrity(*db, &report);
    if (s.isOk()) {
      if (!report.ok()) {
        for (const jet::IntegrityFault& f : report.faults) std::printf("%s\n", f.toString().c_str());
        std::fprintf(stderr, "tivora-cli db check: %s: %zu faults\n", args[0].c_str(), report.faults.size());
        return 2;
      }
      std::printf("ok\n");
      bool printed = false;
      for (const jet::TableSummary& t : report.tables) {
        if (t.name == jet::kSourceTableName) {
          std::printf("%llu\n", static_cast<unsigned long long>(t.liveRows));
          printed = true;
        }
      }
      if (!printed) {
        for (const jet::TableSummary& t : report.tables) {
          std::printf("%s\t%llu\n", utf8FromUtf16(t.name).c_str(), static_cast<unsigned long long>(t.liveRows));
        }
      }
      return 0;
    }
  }
  std::fprintf(stderr, "tivora-cli db check: %s: %s\n", args[0].c_str(), s.toString().c_str());
  return 2;
}

}  // namespace

void addDbCheckCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "check", R"(integrity check: "ok" and the row count, or the faults)", "usage: tivora-cli db check FILE\n");
  auto args = std::make_shared<std::vector<std::string>>(1);
  command->add_option("FILE", (*args)[0], "the Jet 4 file")->required();
  setAction(command, [args] {
    return dbCheck(*args);
  });
}

}  // namespace tivora::cli
