/*
 * Reads and rewrites the texts a playlist entry carries beside its address: option lines, the
 * suffix after '|' and KEY=VALUE attributes. Small scanners walk each format and call a visitor,
 * mostly with views into the caller's text, which must therefore outlive the visit. The public
 * functions build new strings from those pieces and copy what they do not change. User agent and
 * referrer can stand in several places: streamHeadersOf settles which one counts, and
 * withStreamHeaders removes them all before writing one line for each.
 */
#include "store/sidecar/playlist_extras.h"

#include <algorithm>


namespace tivora {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trims control characters as well as blanks, including the '\r' of a CRLF line. The unsigned
// comparison keeps GBK and UTF-8 bytes from 0x80 up, which a signed char would make negative and
// so trim.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// One attribute of an attribute text: KEY=VALUE or KEY="VALUE" (or single
// quotes), as the playlist reader reads them.
struct Attribute {
  std::string_view key;
  std::string_view value;
  std::size_t begin = 0;  // where KEY starts
  std::size_t end = 0;    // just past the value (and its closing quote)
};

// Looks for '=' and walks back to the blank before it to find the key. In tvg-id="a b" x=1 the
// first '=' is at 6, giving key 0 to 6, value "a b" and end 12; the next key starts at 13.
template <typename Visit>
void forEachAttribute(std::string_view text, Visit&& visit) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '=') {
      ++i;
      continue;
    }
    std::size_t keyStart = i;
    while (keyStart > 0 && !isBlank(text[keyStart - 1])) --keyStart;
    Attribute a;
    a.key = text.substr(keyStart, i - keyStart);
    a.begin = keyStart;
    if (i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\'')) {
      std::size_t close = text.find(text[i + 1], i + 2);
      // Without a closing quote the value runs to the end of the text, and `end` is capped there.
      if (close == std::string_view::npos) close = n;
      a.value = text.substr(i + 2, close - i - 2);
      a.end = std::min(n, close + 1);
    } else {
      std::size_t end = i + 1;
      while (end < n && !isBlank(text[end])) ++end;
      a.value = text.substr(i + 1, end - i - 1);
      a.end = end;
    }
    // Going on past the value keeps an '=' inside it, as in a guide address with a query, from
    // being taken for another attribute.
    i = a.end;
    visit(a);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes only a '%' with two hex digits after it: "%41" is 4 * 16 + 1 = 65, "A", while "100%"
    // and "%2G" stay as they are. A '+' is not turned into a blank.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isUserAgentName(std::string_view name) { return equalsIgnoreCase(name, "user-agent"); }
bool isReferrerName(std::string_view name) {
  return equalsIgnoreCase(name, "referer") || equalsIgnoreCase(name, "referrer");
}

constexpr std::string_view kVlcOption = "#EXTVLCOPT:";
constexpr std::string_view kHttpHeaders = "#EXTHTTP:";

// The name and value of an "#EXTVLCOPT:name=value" line.
bool vlcOption(std::string_view line, std::string_view* name, std::string_view* value) {
  if (!startsWithIgnoreCase(line, kVlcOption)) return false;
  const std::string_view rest = line.substr(kVlcOption.size());
  const std::size_t eq = rest.find('=');
  // Only the first '=' divides, so the value may contain more of them.
  if (eq == std::string_view::npos) return false;
  *name = trimmed(rest.substr(0, eq));
  *value = trimmed(rest.substr(eq + 1));
  return true;
}

bool isVlcUserAgent(std::string_view name) { return equalsIgnoreCase(name, "http-user-agent"); }
bool isVlcReferrer(std::string_view name) {
  return equalsIgnoreCase(name, "http-referrer") || equalsIgnoreCase(name, "http-referer");
}

// A JSON string starting at `at` (its opening quote): its decoded text, and
// `at` moved past it. Only the escapes a header value needs are decoded.
bool jsonString(std::string_view s, std::size_t& at, std::string* out) {
  // On failure `at` stays where it was, but `out` may already hold part of the text.
  if (at >= s.size() || s[at] != '"') return false;
  out->clear();
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[++i];
      switch (e) {
        // Line breaks and tabs become blanks, which keeps a header value on one line.
        case 'n': *out += ' '; break;
        case 't': *out += ' '; break;
        case 'r': *out += ' '; break;
        case 'u':
          // A header value of ASCII: \u00XX.
          if (i + 4 < s.size() && s.substr(i + 1, 2) == "00" && hexValue(s[i + 3]) >= 0 && hexValue(s[i + 4]) >= 0) {
            *out += static_cast<char>(hexValue(s[i + 3]) * 16 + hexValue(s[i + 4]));
            i += 4;
          }
          break;
        default: *out += e; break;
      }
      continue;
    }
    *out += c;
  }
  return false;
}

// Calls visit(name, value) for each string member of an "#EXTHTTP:{...}"
// line's object.
template <typename Visit>
void forEachHttpHeader(std::string_view line, Visit&& visit) {
  if (!startsWithIgnoreCase(line, kHttpHeaders)) return;
  const std::string_view json = line.substr(kHttpHeaders.size());
  std::size_t at = json.find('{');
  if (at == std::string_view::npos) return;
  ++at;
  std::string name, value;
  while (at < json.size()) {
    while (at < json.size() && (isBlank(json[at]) || json[at] == ',')) ++at;
    // The closing brace ends the walk here, being no opening quote. Members before the stopping
    // point have been visited by then.
    if (!jsonString(json, at, &name)) return;
    while (at < json.size() && isBlank(json[at])) ++at;
    if (at >= json.size() || json[at] != ':') return;
    ++at;
    while (at < json.size() && isBlank(json[at])) ++at;
    if (!jsonString(json, at, &value)) return;
    visit(name, value);
  }
}

template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  // A final newline adds no empty line, but empty lines in between are visited: "a\n\nb\n" gives
  // "a", "" and "b". A '\r' stays on its line.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Calls visit(name, value) for each NAME=VALUE parameter of a suffix.
template <typename Visit>
void forEachSuffixParameter(std::string_view suffix, Visit&& visit) {
  std::size_t pos = 0;
  // The <= lets the empty part after a trailing '&' be visited, and an empty suffix yields one
  // empty part, so visitors must cope with an empty name.
  while (pos <= suffix.size()) {
    std::size_t end = suffix.find('&', pos);
    if (end == std::string_view::npos) end = suffix.size();
    const std::string_view part = suffix.substr(pos, end - pos);
    const std::size_t eq = part.find('=');
    // A part without '=' is its own name with an empty value.
    visit(part, eq == std::string_view::npos ? part : part.substr(0, eq),
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    pos = end + 1;
  }
}

// Keeps a value from starting a new line in the line-based text it is written into.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

// The first non-empty value wins, separately for each header: #EXTVLCOPT before #EXTHTTP before
// the suffix. An empty value does not hide a later one.
StreamHeaders streamHeadersOf(std::string_view options, std::string_view suffix) {
  StreamHeaders h;
  forEachLine(options, [&](std::string_view line) {
    std::string_view name, value;
    if (!vlcOption(line, &name, &value)) return;
    if (h.userAgent.empty() && isVlcUserAgent(name)) h.userAgent = value;
    if (h.referrer.empty() && isVlcReferrer(name)) h.referrer = value;
  });
  // A second pass over the same lines, so that an #EXTVLCOPT line wins even when it stands below
  // the #EXTHTTP line.
  forEachLine(options, [&](std::string_view line) {
    forEachHttpHeader(line, [&](const std::string& name, const std::string& value) {
      if (h.userAgent.empty() && isUserAgentName(name)) h.userAgent = value;
      if (h.referrer.empty() && isReferrerName(name)) h.referrer = value;
    });
  });
  forEachSuffixParameter(suffix, [&](std::string_view, std::string_view name, std::string_view value) {
    if (h.userAgent.empty() && isUserAgentName(name)) h.userAgent = percentDecoded(value);
    if (h.referrer.empty() && isReferrerName(name)) h.referrer = percentDecoded(value);
  });
  // Must follow the decoding, since "%0A" in a suffix only becomes a line break there.
  h.userAgent = oneLine(h.userAgent);
  h.referrer = oneLine(h.referrer);
  return h;
}

PlaylistExtras withStreamHeaders(PlaylistExtras extras, const StreamHeaders& headers) {
  std::string options;
  forEachLine(extras.options, [&](std::string_view line) {
    std::string_view name, value;
    // Both spellings of the referrer go, as either would be read back ahead of the new line added
    // at the end.
    if (vlcOption(line, &name, &value) && (isVlcUserAgent(name) || isVlcReferrer(name))) return;
    if (startsWithIgnoreCase(line, kHttpHeaders)) {
      // The other headers of the object stay, written anew without these two.
      std::string kept;
      forEachHttpHeader(line, [&](const std::string& n, const std::string& v) {
        if (isUserAgentName(n) || isReferrerName(n)) return;
        std::string member = "\"";
        // Escapes quotes and backslashes again, since jsonString removed the escapes: a"b is
        // written as a\"b.
        for (char c : n) member += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        member += "\":\"";
        for (char c : v) member += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        member += '"';
        kept += kept.empty() ? member : "," + member;
      });
      // An object that held only these two headers leaves no line behind.
      if (!kept.empty()) options.append(kHttpHeaders).append("{").append(kept).append("}\n");
      return;
    }
    // Each kept line gets a newline, even a last one that had none, so the lines appended below
    // start on their own.
    options.append(line).append(1, '\n');
  });
  const std::string userAgent = oneLine(headers.userAgent);
  const std::string referrer = oneLine(headers.referrer);
  if (!userAgent.empty()) options.append(kVlcOption).append("http-user-agent=").append(userAgent).append(1, '\n');
  if (!referrer.empty()) options.append(kVlcOption).append("http-referrer=").append(referrer).append(1, '\n');
  // Replaced only after the walk, because the visited lines are views into the old text.
  extras.options = std::move(options);

  std::string suffix;
  if (!extras.suffix.empty()) {
    forEachSuffixParameter(extras.suffix, [&](std::string_view part, std::string_view name, std::string_view) {
      // Other parameters are copied undecoded and empty parts are dropped: "User-Agent=x&a=1&"
      // becomes "a=1".
      if (isUserAgentName(name) || isReferrerName(name) || part.empty()) return;
      if (!suffix.empty()) suffix += '&';
      suffix.append(part);
    });
  }
  extras.suffix = std::move(suffix);
  // Read back from the new texts rather than copied from `headers`, so the fields agree with what
  // a later read gives; a value " x ", for instance, comes back trimmed as "x".
  const StreamHeaders now = streamHeadersOf(extras.options, extras.suffix);
  extras.userAgent = now.userAgent;
  extras.referrer = now.referrer;
  return extras;
}

void splitAddressSuffix(std::string_view line, std::string_view* address, std::string_view* suffix) {
  *address = line;
  *suffix = {};
  const std::size_t bar = line.find('|');
  // A line that starts with the bar is left whole.
  if (bar == std::string_view::npos || bar == 0) return;
  const std::string_view rest = line.substr(bar + 1);
  // A bar counts as the divider only when a parameter follows: "a.ts|Referer=b" is split, "a.ts|b"
  // remains one address.
  if (rest.find('=') == std::string_view::npos) return;
  *address = trimmed(line.substr(0, bar));
  *suffix = rest;
}

std::vector<std::string> probeMediaOptions(const StreamHeaders& source, std::string_view defaultUserAgent) {
  std::vector<std::string> options;
  // The default stands in only when the source names no user agent; the referrer has no such
  // default.
  const std::string userAgent = source.userAgent.empty() ? oneLine(defaultUserAgent) : source.userAgent;
  if (!userAgent.empty()) options.push_back(":http-user-agent=" + userAgent);
  if (!source.referrer.empty()) options.push_back(":http-referrer=" + source.referrer);
  return options;
}

std::string infoWithGroup(std::string_view info, std::string_view group) {
  std::string value = oneLine(group);
  // The value is written between double quotes, so one inside it would end it early.
  std::replace(value.begin(), value.end(), '"', '\'');
  std::string out;
  bool found = false;
  std::size_t from = 0;
  forEachAttribute(info, [&](const Attribute& a) {
    // Only the first group-title is changed; a repeated one is copied along with the rest.
    if (found || !equalsIgnoreCase(a.key, "group-title")) return;
    found = true;
    std::size_t begin = a.begin;
    if (value.empty()) {
      // The blank in front of it goes with it.
      while (begin > 0 && isBlank(info[begin - 1])) --begin;
      out.append(info.substr(0, begin));
    } else {
      // With the group "New", tvg-id="a" group-title="Old",Name becomes tvg-id="a"
      // group-title="New",Name, and the key keeps its spelling. An empty group leaves
      // tvg-id="a",Name.
      out.append(info.substr(0, begin)).append(a.key).append("=\"").append(value).append("\"");
    }
    from = a.end;
  });
  // Nothing has been copied to `out` yet in this case; an empty group returns the text unchanged.
  if (!found) {
    out.assign(info);
    if (!value.empty()) out.append(" group-title=\"").append(value).append("\"");
    return out;
  }
  out.append(info.substr(from));
  return out;
}

std::string attributeValue(std::string_view attributes, std::string_view key) {
  std::string value;
  bool found = false;
  forEachAttribute(attributes, [&](const Attribute& a) {
    if (!found && equalsIgnoreCase(a.key, key)) {
      // A flag of its own, because a first match with an empty value still counts and a later
      // duplicate must not replace it. A missing key gives the same empty text.
      found = true;
      value.assign(a.value);
    }
  });
  return value;
}

std::string playlistHeaderAttributes(const std::vector<std::string_view>& headers, std::string_view userGuide) {
  std::vector<std::string_view> distinct;
  for (std::string_view h : headers) {
    h = trimmed(h);
    // Repeats are dropped by exact comparison after trimming; the first appearance sets the order,
    // which decides whose other attributes survive.
    if (!h.empty() && std::find(distinct.begin(), distinct.end(), h) == distinct.end()) distinct.push_back(h);
  }
  const auto withoutGuides = [](std::string_view text) {
    std::string out;
    std::size_t from = 0;
    forEachAttribute(text, [&](const Attribute& a) {
      if (!equalsIgnoreCase(a.key, "x-tvg-url") && !equalsIgnoreCase(a.key, "url-tvg")) return;
      // Takes the blanks before a removed attribute too, but never goes back past text already
      // dealt with.
      std::size_t begin = a.begin;
      while (begin > from && isBlank(text[begin - 1])) --begin;
      out.append(text.substr(from, begin - from));
      from = a.end;
    });
    out.append(text.substr(from));
    return std::string(trimmed(out));
  };
  const std::string guide = oneLine(userGuide);
  // A single header with no guide from the user passes through trimmed but otherwise untouched,
  // its guide attributes included.
  if (distinct.size() <= 1 && guide.empty()) return distinct.empty() ? std::string() : std::string(distinct[0]);
  std::string guides = guide;
  // The user's guide replaces those of the playlists; they are gathered only without one. The
  // lists x-tvg-url="a,b" and url-tvg="b,c" merge into "a,b,c".
  if (guides.empty()) {
    std::vector<std::string> seen;
    for (std::string_view h : distinct) {
      for (const char* key : {"x-tvg-url", "url-tvg"}) {
        const std::string value = attributeValue(h, key);
        std::size_t pos = 0;
        while (pos <= value.size() && !value.empty()) {
          std::size_t end = value.find(',', pos);
          if (end == std::string::npos) end = value.size();
          const std::string one(trimmed(std::string_view(value).substr(pos, end - pos)));
          if (!one.empty() && std::find(seen.begin(), seen.end(), one) == seen.end()) seen.push_back(one);
          pos = end + 1;
        }
      }
    }
    for (const std::string& one : seen) guides += guides.empty() ? one : "," + one;
  }
  std::replace(guides.begin(), guides.end(), '"', '\'');
  // Only the first distinct header gives its other attributes; from later ones just the guides are
  // used.
  const std::string rest = distinct.empty() ? std::string() : withoutGuides(distinct[0]);
  std::string out;
  if (!guides.empty()) out = "x-tvg-url=\"" + guides + "\"";
  if (!rest.empty()) out += out.empty() ? rest : " " + rest;
  return out;
}

}  // namespace tivora
