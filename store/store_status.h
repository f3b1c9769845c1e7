// What a store operation came to: ok, or a code that tells the kind of
// failure apart, with the engine's text worded for the user (GBK).
#pragma once

#include <string>
#include <utility>

namespace tivora {

enum class StoreErrorCode {
  None,
  NotFound,    // no such file, table, column or record
  Locked,      // another program holds the file
  NotJet4,     // not a Jet 4 database (another format, encrypted)
  Damaged,     // the file contradicts its format
  ReadOnly,    // the file or its folder may not be written
  DiskFull,    // no room left to write
  Constraint,  // a value the table refuses (too long, wrong type, duplicate key)
  Other,
};

class StoreStatus {
 public:
  StoreStatus() = default;  // ok
  static StoreStatus ok() { return {}; }
  // A failure; `gbkText` should say why for the user.
  static StoreStatus fail(StoreErrorCode code, std::string gbkText) {
    StoreStatus s;
    s.code_ = code == StoreErrorCode::None ? StoreErrorCode::Other : code;
    s.text_ = std::move(gbkText);
    return s;
  }

  bool isOk() const { return code_ == StoreErrorCode::None; }
  explicit operator bool() const { return isOk(); }
  StoreErrorCode code() const { return code_; }
  const std::string& text() const { return text_; }

 private:
  StoreErrorCode code_ = StoreErrorCode::None;
  std::string text_;
};

// A short English name of the code, for logs and the command line.
inline const char* storeErrorName(StoreErrorCode code) {
  switch (code) {
    case StoreErrorCode::None: return "ok";
    case StoreErrorCode::NotFound: return "not-found";
    case StoreErrorCode::Locked: return "locked";
    case StoreErrorCode::NotJet4: return "not-jet4";
    case StoreErrorCode::Damaged: return "damaged";
    case StoreErrorCode::ReadOnly: return "read-only";
    case StoreErrorCode::DiskFull: return "disk-full";
    case StoreErrorCode::Constraint: return "constraint";
    case StoreErrorCode::Other: return "other";
  }
  return "other";
}

}  // namespace tivora
