/*
 * Appends text to a caller's string as quoted JSON. Both functions escape only quotes, backslashes
 * and values below 0x20, so non-ASCII characters go out as plain UTF-8. The first passes UTF-8
 * through byte by byte without validating it; the second encodes UTF-16 straight into room it has
 * added to the output.
 */
#include "common/json_string.h"

#include <cstdio>

namespace tivora {

void appendJsonString(std::string& out, const std::string& utf8) {
  out.push_back('"');
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and land in the
  // control character branch.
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

void appendJsonUtf16(std::string& out, std::u16string_view s) {
  // Room for the worst case (three bytes a unit, six for an escaped control
  // character), so the loop writes without checking.
  const std::size_t start = out.size();
  out.resize(start + s.size() * 6 + 2);
  char* p = out.data() + start;
  *p++ = '"';
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        *p++ = static_cast<char>(c);
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        // Only values below 0x20 get here, so two hex digits are enough: 0x1F gives 1 and f.
        default:
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = hex[c >> 4];
          *p++ = hex[c & 15];
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *p++ = '"';
  // Drops the unused room; the length counts from the buffer's start, so earlier text stays.
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace tivora
