#include "tools/list_file_args.h"

#include <cstdio>

#include "common/file_io.h"
#include "tools/cli_app.h"

namespace tivora::cli {

void addListFileOptions(CLI::App* command, ListFileArgs* out) {
  command
      ->add_option_function<std::string>(
          "--encoding", [out](const std::string& label) { out->encoding = textEncodingFromLabel(label); },
          "how a text list is read (as the encoding window offers)")
      ->check(encodingLabel());
}

bool readListFile(const char* command, const std::string& path, std::string* raw) {
  std::string error;
  switch (readWholeFile(path, *raw, &error)) {
    case FileReadResult::Read:
      return true;
    case FileReadResult::Missing:
      std::fprintf(stderr, "tivora-cli %s: cannot read %s: no such file\n", command, path.c_str());
      return false;
    case FileReadResult::Failed:
      std::fprintf(stderr, "tivora-cli %s: %s\n", command, error.c_str());
      return false;
  }
  return false;
}

}  // namespace tivora::cli
