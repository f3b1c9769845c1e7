// `tivora-cli db tables FILE`: the user tables of a Jet 4 file, one per line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"

namespace tivora::cli {

int dbTables(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tivora-cli db tables FILE\n");
    return 2;
  }
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::open(args[0], jet::OpenMode::ReadOnly, &db);
  if (!s.isOk()) {
    std::fprintf(stderr, "tivora-cli db tables: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  for (const std::u16string& name : db->userTableNames()) std::printf("%s\n", utf8FromUtf16(name).c_str());
  return 0;
}

}  // namespace tivora::cli
