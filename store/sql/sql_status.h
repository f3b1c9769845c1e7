// Result of a statement-level operation: ok, or a message for the user in
// working text (GBK) with the kind of failure. A small value type.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "store/store_status.h"

namespace tivora::sql {

class SqlStatus {
 public:
  SqlStatus() = default;  // ok
  static SqlStatus ok() { return {}; }
  // `gbkMessage` must not be empty.
  static SqlStatus fail(std::string gbkMessage) { return SqlStatus(StoreErrorCode::Other, std::move(gbkMessage)); }
  static SqlStatus fail(StoreErrorCode code, std::string gbkMessage) {
    return SqlStatus(code == StoreErrorCode::None ? StoreErrorCode::Other : code, std::move(gbkMessage));
  }

  bool isOk() const { return message_.empty(); }
  explicit operator bool() const { return isOk(); }
  const std::string& message() const { return message_; }
  StoreErrorCode code() const { return isOk() ? StoreErrorCode::None : code_; }
  StoreStatus toStoreStatus() const { return isOk() ? StoreStatus{} : StoreStatus::fail(code_, message_); }

 private:
  SqlStatus(StoreErrorCode code, std::string m) : code_(code), message_(std::move(m)) {}
  StoreErrorCode code_ = StoreErrorCode::None;
  std::string message_;
};

// A failure worded in UTF-8 source text, converted to working text.
SqlStatus failUtf8(std::string_view utf8Message);
SqlStatus failUtf8(StoreErrorCode code, std::string_view utf8Message);

}  // namespace tivora::sql

#define TIVORA_SQL_TRY(expr)              \
  do {                                    \
    ::tivora::sql::SqlStatus _s = (expr); \
    if (!_s.isOk()) return _s;            \
  } while (0)
