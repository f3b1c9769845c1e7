/*
 * Builds the connection text for a file and splits such a text back into settings. The parser
 * walks the text one key=value pair at a time, collects the values it knows, and checks provider
 * and data source only after the last pair, so the order of pairs does not matter. Quoting on the
 * building side is undone by the parser's quoted branch, so the two must change together.
 */
#include "store/connection_text.h"

#include <cctype>

#include "common/gbk.h"

namespace tivora {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Changes single bytes and so could alter the second byte of a GBK character; its results are only
// compared with ASCII words, never stored or shown.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// A value that would not survive the plain key=value form is quoted.
std::string quoteIfNeeded(const std::string& v) {
  // A quote further inside needs no quoting, because the parser treats one as an opening quote
  // only at the start of a value.
  if (v.find(';') == std::string::npos && (v.empty() || (v.front() != '"' && v.front() != ' '))) return v;
  std::string q = "\"";
  for (char c : v) {
    q.push_back(c);
    // Inner quotes are doubled: a;b"c becomes "a;b""c".
    if (c == '"') q.push_back('"');
  }
  q.push_back('"');
  return q;
}

}  // namespace

std::string accessConnectionText(const std::string& path, const std::string& password, bool readOnly) {
  std::string text = "provider=Microsoft.Jet.OLEDB.4.0;";
  if (!password.empty()) text += "Jet OLEDB:Database Password=" + quoteIfNeeded(password) + ";";
  if (readOnly) text += "Mode=Read;";
  return text + "Data Source=" + quoteIfNeeded(path);
}

bool parseConnectionText(const std::string& text, ConnectionSettings* out, std::string* error) {
  ConnectionSettings settings;
  std::string provider;
  bool haveSource = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) {
      // Blanks after the last ";" are no pair and end the text normally.
      if (trim(text.substr(i)).empty()) break;
      *error = gbkFromUtf8("连接字符串格式不正确：缺少“=”。");
      return false;
    }
    const std::string key = lowerAscii(trim(text.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < text.size() && text[j] == ' ') ++j;
    std::string value;
    if (j < text.size() && text[j] == '"') {
      ++j;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == '"') {
          // A doubled quote stands for one quote in the value; a single one closes it.
          if (j + 1 < text.size() && text[j + 1] == '"') {
            value.push_back('"');
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        value.push_back(text[j++]);
      }
      if (!closed) {
        *error = gbkFromUtf8("连接字符串格式不正确：引号没有结束。");
        return false;
      }
      // Only spaces may stand between the closing quote and the next ";".
      while (j < text.size() && text[j] != ';') {
        if (text[j] != ' ') {
          *error = gbkFromUtf8("连接字符串格式不正确。");
          return false;
        }
        ++j;
      }
    } else {
      const std::size_t semi = text.find(';', j);
      const std::size_t end = semi == std::string::npos ? text.size() : semi;
      value = trim(text.substr(j, end - j));
      j = end;
    }
    // Steps over the ";", or stays at the end of the text, which ends the loop.
    i = j < text.size() ? j + 1 : j;
    // When a key is repeated, the last value wins.
    if (key == "provider") provider = value;
    else if (key == "data source") {
      settings.dataSource = value;
      haveSource = true;
    } else if (key == "jet oledb:database password") {
      settings.password = value;
    } else if (key == "mode") {
      settings.readOnly = lowerAscii(value) == "read";
    }
    // Other keys (user id, ...) do not change how the file is opened.
  }
  if (provider.empty()) {
    *error = gbkFromUtf8("连接字符串中没有指定提供程序。");
    return false;
  }
  if (lowerAscii(provider) != "microsoft.jet.oledb.4.0") {
    *error = gbkFromUtf8("未找到提供程序“") + provider + gbkFromUtf8("”。只支持 Microsoft.Jet.OLEDB.4.0。");
    return false;
  }
  if (!haveSource || settings.dataSource.empty()) {
    *error = gbkFromUtf8("连接字符串中没有指定数据源（Data Source）。");
    return false;
  }
  *out = std::move(settings);
  return true;
}

}  // namespace tivora
