// `tivora-cli db create FILE`: writes the empty source database to FILE.
#include <cstdio>
#include <string>
#include <vector>

#include "store/jet/store_template.h"

namespace tivora::cli {

int dbCreate(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tivora-cli db create FILE\n");
    return 2;
  }
  jet::Status s = jet::writeStoreTemplate(args[0]);
  if (!s.isOk()) {
    std::fprintf(stderr, "tivora-cli db create: %s: %s\n", args[0].c_str(), s.toString().c_str());
    return 2;
  }
  return 0;
}

}  // namespace tivora::cli
