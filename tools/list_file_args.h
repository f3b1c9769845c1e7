// What `import` and `sources` share: the list file's arguments and reading
// the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "import/source_text.h"

namespace tivora::cli {

struct ListFileArgs {
  std::vector<std::string> paths;              // in the order given
  std::optional<TextEncodingChoice> encoding;  // --encoding, when given
};

// Adds --encoding to `command`, filling out->encoding; `out` must outlive
// the parse.
void addListFileOptions(CLI::App* command, ListFileArgs* out);

// Reads the list file at `path` into `raw`; false after printing
// "tivora-cli COMMAND: " and the reason.
bool readListFile(const char* command, const std::string& path, std::string* raw);

}  // namespace tivora::cli
