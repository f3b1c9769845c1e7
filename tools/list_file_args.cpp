#include "tools/list_file_args.h"

#include <cstdio>

#include "common/file_io.h"
#include "import/list_file.h"

namespace tivora::cli {

std::string parseListFileArgs(const std::vector<std::string>& args, ListFileArgs* out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string label;
    if (a == "--encoding") {
      if (i + 1 == args.size()) return "--encoding needs a value";
      label = args[++i];
    } else if (a.rfind("--encoding=", 0) == 0) {
      label = a.substr(11);
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      out->paths.push_back(a);
      continue;
    }
    out->encoding = textEncodingFromLabel(label);
    if (!out->encoding) return "unknown encoding '" + label + "' (ANSI, UTF-8 or Unicode)";
  }
  return {};
}

bool readListFile(const char* command, const std::string& path, std::string* raw) {
  ListFileRead read = tivora::readListFile(path);
  switch (read.result) {
    case FileReadResult::Read:
      *raw = std::move(read.bytes);
      return true;
    case FileReadResult::Missing:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: no such file\n", command, path.c_str());
      return false;
    case FileReadResult::NotRegular:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: not a regular file (a folder, a device or a FIFO)\n",
                   command, path.c_str());
      return false;
    case FileReadResult::TooLarge:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: larger than the %llu MB limit for a list file\n", command,
                   path.c_str(), static_cast<unsigned long long>(kMaxListFileBytes >> 20));
      return false;
    case FileReadResult::Failed:
      std::fprintf(stderr, "tivora-cli %s: %s\n", command, read.error.text.c_str());
      return false;
  }
  return false;
}

}  // namespace tivora::cli
