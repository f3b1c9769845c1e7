/*
 * Turns UTF-8 text into a quoted JSON string byte by byte, without decoding or validating it.
 */
#include "tools/json_string.h"

#include <cstdio>

namespace tivora::cli {

void appendJsonString(std::string& out, const std::string& utf8) {
  out.push_back('"');
  // Unsigned keeps the bytes of multi-byte characters above the 0x20 test; as negative chars they
  // would be escaped.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace tivora::cli
