// JSON output shared by the subcommands that print rows.
#pragma once

#include <string>

namespace tivora::cli {

// Appends `utf8` to `out` as a quoted JSON string, escaping quotes,
// backslashes and control characters.
void appendJsonString(std::string& out, const std::string& utf8);

}  // namespace tivora::cli
