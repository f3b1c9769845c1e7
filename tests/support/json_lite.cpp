/*
 * Turns JSON text into a tree of Json values by recursive descent. parseJson hands the text to a
 * Parser, whose methods share one read position and advance it past what they recognise, while
 * value calls itself for nested arrays and objects. The first failure stores a message and returns
 * false through every caller, and document then adds the offset where reading stopped.
 * parseJsonLines starts a new parse for each non-blank line, so offsets in its messages count from
 * the start of that line.
 */
#include "tests/support/json_lite.h"

#include <cstdint>

namespace tivora::testsupport {

// Searches in document order, so the first of two equal keys wins. A value that is not an object
// has no members and gives nullptr. The pointer refers into this Json and is valid only while its
// members stay unchanged.
const Json* Json::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

class Parser {
 public:
  // Keeps a view, not a copy: the text must outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(Json* out, std::string* error) {
    skip();
    if (!value(out, 0)) {
      *error = error_ + " at offset " + std::to_string(pos_);
      return false;
    }
    skip();
    // One value must use up the whole text, so "1 2" is rejected at offset 2.
    if (pos_ != s_.size()) {
      *error = "trailing characters at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Returns false so that callers can record the message and leave in one statement.
  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  bool literal(std::string_view word) {
    // Near the end of the text substr returns fewer characters, so a cut-off word such as "tru"
    // fails the comparison without reading past the end.
    if (s_.substr(pos_, word.size()) != word) return fail("bad literal");
    pos_ += word.size();
    return true;
  }
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool hex4(std::uint32_t* v) {
    // Checked once for all four digits, so the loop can index without a test of its own.
    if (pos_ + 4 > s_.size()) return fail("short \\u escape");
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') *v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }
  // Expects the position on the opening quote and leaves it just after the closing one. Bytes
  // other than escapes are copied as they are, so UTF-8 input passes through unchanged.
  bool string(std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    while (true) {
      if (pos_ >= s_.size()) return fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return fail("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t lo = 0;
            if (!hex4(&lo)) return false;
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else pos_ = save;
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // lone surrogate
          appendUtf8(*out, cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }
  // Chooses the kind of value from its first character. Callers skip whitespace first, since a
  // blank here is an unexpected character.
  bool value(Json* out, int depth) {
    // Each level of nesting is a recursive call; the limit keeps deeply nested input from using up
    // the stack.
    if (depth > 64) return fail("nested too deep");
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    if (c == 'n') {
      out->kind = Json::Kind::Null;
      return literal("null");
    }
    if (c == 't' || c == 'f') {
      out->kind = Json::Kind::Bool;
      out->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == '"') {
      out->kind = Json::Kind::String;
      return string(&out->text);
    }
    if (c == '[') {
      out->kind = Json::Kind::Array;
      ++pos_;
      skip();
      // The empty array needs its own test because the loop below demands a value after "[" and
      // after each comma. That is also why [1,] fails.
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      while (true) {
        skip();
        out->items.emplace_back();
        // Parsing in place is sound because the nested call adds to the new element's own vectors
        // and never to this one, so the pointer stays valid.
        if (!value(&out->items.back(), depth + 1)) return false;
        skip();
        if (pos_ >= s_.size()) return fail("unterminated array");
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        return fail("expected , or ]");
      }
    }
    if (c == '{') {
      out->kind = Json::Kind::Object;
      ++pos_;
      skip();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      while (true) {
        skip();
        // A key is required after each comma too, so {"a":1,} fails here.
        if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a key");
        std::string key;
        if (!string(&key)) return false;
        skip();
        if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected :");
        ++pos_;
        skip();
        Json v;
        if (!value(&v, depth + 1)) return false;
        // Repeated keys are all kept, in the order read.
        out->members.emplace_back(std::move(key), std::move(v));
        skip();
        if (pos_ >= s_.size()) return fail("unterminated object");
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == '}') {
          ++pos_;
          return true;
        }
        return fail("expected , or }");
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      out->kind = Json::Kind::Number;
      std::size_t start = pos_;
      while (pos_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[pos_]) != std::string_view::npos) ++pos_;
      // The number stays as text, so 1.50 is kept as 1.50 and long integers lose no digits through
      // a double.
      out->text = std::string(s_.substr(start, pos_ - start));
      return true;
    }
    return fail("unexpected character");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool parseJson(std::string_view text, Json* out, std::string* error) {
  *out = Json{};
  return Parser(text).document(out, error);
}

bool parseJsonLines(std::string_view text, std::vector<Json>* out, std::string* error) {
  out->clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Blank lines are skipped, including one that holds just the \r of a Windows line ending.
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      out->emplace_back();
      // On failure *out keeps the earlier lines and the partly filled last value, so callers must
      // go by the return value.
      if (!parseJson(line, &out->back(), error)) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace tivora::testsupport
