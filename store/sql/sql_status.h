// Result of a statement-level operation: ok, or a message for the user in
// working text (GBK). A small value type.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tivora::sql {

class SqlStatus {
 public:
  SqlStatus() = default;  // ok
  static SqlStatus ok() { return {}; }
  // `gbkMessage` must not be empty.
  static SqlStatus fail(std::string gbkMessage) { return SqlStatus(std::move(gbkMessage)); }

  bool isOk() const { return message_.empty(); }
  explicit operator bool() const { return isOk(); }
  const std::string& message() const { return message_; }

 private:
  explicit SqlStatus(std::string m) : message_(std::move(m)) {}
  std::string message_;
};

// A failure worded in UTF-8 source text, converted to working text.
SqlStatus failUtf8(std::string_view utf8Message);

}  // namespace tivora::sql

#define TIVORA_SQL_TRY(expr)              \
  do {                                    \
    ::tivora::sql::SqlStatus _s = (expr); \
    if (!_s.isOk()) return _s;            \
  } while (0)
