// `tivora-cli db compact FILE`: compacts the store file as the program's
// "压缩数据库" does; prints the rows and the sizes before and after, or the
// reason and exits 2 (the file is then untouched).
#include <cstdio>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "store/store_compaction.h"

namespace tivora::cli {

int dbCompact(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tivora-cli db compact FILE\n");
    return 2;
  }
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

}  // namespace tivora::cli
