// Result of an engine operation.
//
// Errors are values: every fallible engine call returns a Status (and fills an
// out-parameter on success). Nothing in store/jet throws. The record layer maps
// the code to a message for the user; the detail text is plain English for
// logs and the command line. A Status is a small value type; copy freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tivora::jet {

enum class StatusCode {
  Ok,
  NotFound,         // no such table / row / column
  Corruption,       // the file contradicts the format; page() names where
  IOError,          // the operating system refused a read, write or sync
  NotJet4,          // not a Jet 4 database (other version, other format)
  Encrypted,        // pages are encrypted with a database key
  Locked,           // another process holds the file open for writing
  InvalidArgument,  // caller error (bad value for a column, read-only handle)
  NotSupported,     // valid file, but a feature this engine does not handle
};

class Status {
 public:
  Status() = default;  // Ok

  static Status ok() { return {}; }
  static Status notFound(std::string detail) { return {StatusCode::NotFound, {}, std::move(detail)}; }
  static Status corruption(std::uint32_t page, std::string detail) {
    return {StatusCode::Corruption, page, std::move(detail)};
  }
  static Status ioError(std::string detail) { return {StatusCode::IOError, {}, std::move(detail)}; }
  // The same with the errno value the system gave, so callers can tell a
  // full disk or a read-only file from other failures.
  static Status ioError(std::string detail, int osError) {
    Status s{StatusCode::IOError, {}, std::move(detail)};
    s.osError_ = osError;
    return s;
  }
  static Status notJet4(std::string detail) { return {StatusCode::NotJet4, {}, std::move(detail)}; }
  static Status encrypted(std::string detail) { return {StatusCode::Encrypted, {}, std::move(detail)}; }
  static Status locked(std::string detail) { return {StatusCode::Locked, {}, std::move(detail)}; }
  static Status invalidArgument(std::string detail) {
    return {StatusCode::InvalidArgument, {}, std::move(detail)};
  }
  static Status notSupported(std::string detail) {
    return {StatusCode::NotSupported, {}, std::move(detail)};
  }

  bool isOk() const { return code_ == StatusCode::Ok; }
  explicit operator bool() const { return isOk(); }
  StatusCode code() const { return code_; }
  // The page the problem was found on, when one is known.
  std::optional<std::uint32_t> page() const { return page_; }
  const std::string& detail() const { return detail_; }
  // The errno value behind an IOError, 0 when none is known.
  int osError() const { return osError_; }

  // Returns a copy whose page is `page` unless one is already set; used by
  // callers that know the page when a lower layer does not.
  Status onPage(std::uint32_t page) const {
    Status s = *this;
    if (!s.isOk() && !s.page_) s.page_ = page;
    return s;
  }

  // "Corruption on page 12: row offset out of range" and the like.
  std::string toString() const;

 private:
  Status(StatusCode code, std::optional<std::uint32_t> page, std::string detail)
      : code_(code), page_(page), detail_(std::move(detail)) {}

  StatusCode code_ = StatusCode::Ok;
  std::optional<std::uint32_t> page_;
  std::string detail_;
  int osError_ = 0;
};

const char* statusCodeName(StatusCode code);

}  // namespace tivora::jet

// Returns early from the enclosing function when `expr` is not Ok.
#define TIVORA_JET_TRY(expr)                 \
  do {                                       \
    ::tivora::jet::Status _st = (expr);      \
    if (!_st.isOk()) return _st;             \
  } while (0)
