// What `import` and `sources` share: the list file's arguments and reading
// the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// How a text list's bytes are decoded: by --encoding when given; without
// it a UTF-16 file (its mark, or the zero bytes in every other byte) is
// turned into UTF-8 in `raw` and read as UTF-8, anything else as ANSI.
TextEncodingChoice listFileReading(std::string* raw, const std::optional<TextEncodingChoice>& given);

// After a list gave no sources: says so on stderr ("tivora-cli COMMAND: "),
// and why when the reading stopped at a zero byte before the end (UTF-16
// read as ANSI, say).
void reportNothingRead(const char* command, const std::string& path, std::string_view raw,
                       TextEncodingChoice reading);

}  // namespace tivora::cli
