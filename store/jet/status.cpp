/*
 * Turns a status into one line of text: the code's name, then the page and the detail when
 * present.
 */
#include "store/jet/status.h"

namespace tivora::jet {

const char* statusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::Ok: return "Ok";
    case StatusCode::NotFound: return "NotFound";
    case StatusCode::Corruption: return "Corruption";
    case StatusCode::IOError: return "IOError";
    case StatusCode::NotJet4: return "NotJet4";
    case StatusCode::Encrypted: return "Encrypted";
    case StatusCode::Locked: return "Locked";
    case StatusCode::InvalidArgument: return "InvalidArgument";
    case StatusCode::NotSupported: return "NotSupported";
  }
  // Reached only by a value outside the enum.
  return "Unknown";
}

std::string Status::toString() const {
  std::string s = statusCodeName(code_);
  // Tests whether a page is set, not its value, so page 0 is printed too.
  if (page_) s += " on page " + std::to_string(*page_);
  if (!detail_.empty()) s += ": " + detail_;
  return s;
}

}  // namespace tivora::jet
