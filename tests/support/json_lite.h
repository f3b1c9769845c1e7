// A small JSON reader for test output (tivora-cli db dump, tests/node scripts).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivora::testsupport {

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // Number: its literal text; String: UTF-8 content
  std::vector<Json> items;                            // Array
  std::vector<std::pair<std::string, Json>> members;  // Object, in document order

  bool isNull() const { return kind == Kind::Null; }
  // Member by key, or nullptr.
  const Json* find(std::string_view key) const;
};

// Parses one JSON document (surrounding whitespace allowed). False with a
// message in *error on malformed input.
bool parseJson(std::string_view text, Json* out, std::string* error);

// Splits text into lines and parses each non-empty one.
bool parseJsonLines(std::string_view text, std::vector<Json>* out, std::string* error);

}  // namespace tivora::testsupport
