// `tivora-cli db compact FILE`: compacts the store file as the program's
// "压缩数据库" does; prints the rows and the sizes before and after, or the
// reason and exits 2 (the file is then untouched).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/store_compaction.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

int dbCompact(const std::vector<std::string>& args) {
  StoreCompaction done;
  const StoreStatus s = compactStoreFile(args[0], &done);
  if (!s) {
    std::fprintf(stderr, "tivora-cli db compact: %s: %s\n", args[0].c_str(), utf8FromGbk(s.text()).c_str());
    return 2;
  }
  std::printf("rows %llu\nbytes %llu -> %llu\n", static_cast<unsigned long long>(done.rows),
              static_cast<unsigned long long>(done.bytesBefore), static_cast<unsigned long long>(done.bytesAfter));
  return 0;
}

}  // namespace

void addDbCompactCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "compact", "rewrite the rows into a fresh file that replaces FILE (IDs and the next ID kept)", "usage: tivora-cli db compact FILE\n");
  auto args = std::make_shared<std::vector<std::string>>(1);
  command->add_option("FILE", (*args)[0], "the store")->required();
  setAction(command, [args] {
    return dbCompact(*args);
  });
}

}  // namespace tivora::cli
