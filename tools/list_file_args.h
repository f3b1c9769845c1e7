// What `import` and `sources` share: the list file's arguments and reading
// the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/source_text.h"

namespace tivora::cli {

struct ListFileArgs {
  std::vector<std::string> paths;              // in the order given
  std::optional<TextEncodingChoice> encoding;  // --encoding, when given
};

// Splits `args` into paths and an --encoding (as "--encoding X" or
// "--encoding=X"). Returns an empty text, or what is wrong.
std::string parseListFileArgs(const std::vector<std::string>& args, ListFileArgs* out);

// Reads the list file at `path` into `raw`; false after printing
// "tivora-cli COMMAND: " and the reason.
bool readListFile(const char* command, const std::string& path, std::string* raw);

}  // namespace tivora::cli
