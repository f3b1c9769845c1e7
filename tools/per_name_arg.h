// The value of --per-name, shared by export and serve.
#pragma once

#include <string>

namespace tivora::cli {

// A whole number from 1 to 1000; false for anything else.
inline bool parsePerName(const std::string& text, int* value) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::stoi(text);
  if (n < 1 || n > 1000) return false;
  *value = n;
  return true;
}

}  // namespace tivora::cli
