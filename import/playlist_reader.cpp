#include "import/playlist_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/gbk.h"
#include "common/source_address.h"

namespace tivora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kEntryInfo = "#EXTINF:";
constexpr std::string_view kEntryGroup = "#EXTGRP:";
constexpr std::string_view kOptionLines[] = {"#EXTVLCOPT:", "#KODIPROP:", "#EXTHTTP:"};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks and control characters at either end go.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Playlists are mostly ASCII: eight bytes at a time while they are.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= more) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (std::size_t k = 2; k <= more; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += more + 1;
  }
  return true;
}

// Where the line that starts at `pos` ends: its CR or LF, or the end.
std::size_t lineEnd(std::string_view s, std::size_t pos) {
  const char* start = s.data() + pos;
  const std::size_t left = s.size() - pos;
  const void* lf = std::memchr(start, '\n', left);
  const std::size_t scan = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : left;
  const void* cr = std::memchr(start, '\r', scan);
  if (cr) return pos + static_cast<std::size_t>(static_cast<const char*>(cr) - start);
  return pos + scan;
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  }
  return false;
}

// `s`, or a copy in `scratch` with its control characters made spaces.
std::string_view withoutControls(std::string_view s, std::string& scratch) {
  if (!hasControl(s)) return s;
  scratch.assign(s);
  for (char& c : scratch) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  }
  return scratch;
}

// What an #EXTINF line (the part after "#EXTINF:") tells of its entry.
struct EntryInfo {
  // The text after the first comma outside quoted attribute values, or
  // else the tvg-name attribute; empty when it gives none.
  std::string_view name;
  std::string_view group;  // the group-title attribute
  std::string_view line;   // the tivora-line attribute: the "$label" our playlists leave off the address
  std::string_view attributes;  // the text before the name's comma, as it stands
};

bool isKey(std::string_view key, std::string_view name) {
  return key.size() == name.size() && startsWithIgnoreCase(key, name);
}

EntryInfo entryInfo(std::string_view info) {
  EntryInfo entry;
  std::string_view tvgName;
  const std::size_t n = info.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = info[i];
    if (c == ',') {
      entry.attributes = info.substr(0, i);
      const std::string_view title = trimmed(info.substr(i + 1));
      entry.name = title.empty() ? trimmed(tvgName) : title;
      entry.group = trimmed(entry.group);
      return entry;
    }
    if (c != '=') {
      ++i;
      continue;
    }
    std::size_t keyStart = i;
    while (keyStart > 0 && !isBlank(info[keyStart - 1])) --keyStart;
    const std::string_view key = info.substr(keyStart, i - keyStart);
    std::string_view value;
    if (i + 1 < n && (info[i + 1] == '"' || info[i + 1] == '\'')) {
      const std::size_t close = info.find(info[i + 1], i + 2);
      // An unclosed quote holds the rest of the line, comma and all.
      if (close == std::string_view::npos) break;
      value = info.substr(i + 2, close - i - 2);
      i = close + 1;
    } else {
      std::size_t end = i + 1;
      while (end < n && !isBlank(info[end]) && info[end] != ',') ++end;
      value = info.substr(i + 1, end - i - 1);
      i = end;
    }
    if (isKey(key, "tvg-name")) tvgName = value;
    if (isKey(key, "group-title")) entry.group = value;
    if (isKey(key, "tivora-line")) entry.line = value;
  }
  entry.attributes = info;
  entry.name = trimmed(tvgName);
  entry.group = trimmed(entry.group);
  return entry;
}

bool isOptionLine(std::string_view line) {
  for (std::string_view kind : kOptionLines) {
    if (startsWithIgnoreCase(line, kind)) return true;
  }
  return false;
}

// The bytes as UTF-8: a byte-order mark dropped, GBK converted when they
// are not valid UTF-8 (`converted` holds the conversion).
std::string_view asUtf8(std::string_view raw, std::string& converted) {
  if (raw.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    raw.remove_prefix(kByteOrderMark.size());
  } else if (!isValidUtf8(raw)) {
    converted = utf8FromGbk(raw);
    raw = converted;
  }
  // A UTF-8 text invalid after its mark is read as it stands: the mark says
  // UTF-8, and the later conversion turns the bad bytes into "?".
  return raw;
}

}  // namespace

bool hasPlaylistExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return false;
  const std::string_view ext = path.substr(dot + 1);
  return (ext.size() == 3 || ext.size() == 4) && startsWithIgnoreCase(ext, "m3u") && (ext.size() == 3 || ext[3] == '8');
}

bool isStrictUtf8(std::string_view raw) { return isValidUtf8(raw); }

bool isPlaylistText(std::string_view raw) {
  if (raw.substr(0, kByteOrderMark.size()) == kByteOrderMark) raw.remove_prefix(kByteOrderMark.size());
  while (!raw.empty() && (isBlank(raw.front()) || raw.front() == '\r' || raw.front() == '\n')) raw.remove_prefix(1);
  return startsWithIgnoreCase(raw, kHeader);
}

namespace {

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The entries of `raw`, and (when asked) the attributes of its #EXTM3U line.
void readPlaylist(std::string_view raw, const std::function<void(const PlaylistEntry&)>& onEntry,
                  std::string* header) {
  std::string converted;
  raw = asUtf8(raw, converted);

  bool first = true;   // the first line that is not blank: the header
  bool named = false;  // an #EXTINF with a name waits for its address
  EntryInfo entry;
  std::string_view extGroup;  // an #EXTGRP line since the address before
  std::string options;        // the option lines since the address before
  std::string nameScratch, addressScratch, groupScratch, labelled, labelScratch;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t end = lineEnd(raw, pos);
    const std::string_view line = trimmed(raw.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (first) {
      first = false;
      if (header && startsWithIgnoreCase(line, kHeader)) header->assign(trimmed(line.substr(kHeader.size())));
    }
    if (line.front() == '#') {
      if (startsWithIgnoreCase(line, kEntryInfo)) {
        entry = entryInfo(line.substr(kEntryInfo.size()));
        named = !entry.name.empty();
      } else if (startsWithIgnoreCase(line, kEntryGroup)) {
        if (extGroup.empty()) extGroup = trimmed(line.substr(kEntryGroup.size()));
      } else if (isOptionLine(line)) {
        options.append(line).append(1, '\n');
      }
      continue;
    }
    if (named) {
      PlaylistEntry e;
      std::string_view address;
      splitAddressSuffix(line, &address, &e.suffix);
      address = withoutControls(address, addressScratch);
      // The label goes back on the address it was taken from, when it is
      // one the address rule reads as a label and the address has none.
      if (!entry.line.empty() && lineLabel(address).empty()) {
        labelled.assign(address).append(1, '$').append(entry.line);
        if (lineLabel(labelled) == entry.line) address = withoutControls(labelled, labelScratch);
      }
      e.name = withoutControls(entry.name, nameScratch);
      e.address = address;
      e.group = withoutControls(entry.group.empty() ? extGroup : entry.group, groupScratch);
      e.info = entry.attributes;
      e.options = options;
      onEntry(e);
    }
    named = false;
    entry = EntryInfo();
    extGroup = {};
    options.clear();
  }
}

// Keeps what entry `e` says beyond its line, under each address it gives.
void keepEntry(const PlaylistEntry& e, PlaylistKeep& keep, std::string& scratch) {
  // A bare "-1" says no more than the export writes by itself.
  if (e.info == "-1" && e.options.empty() && e.suffix.empty()) return;
  // An address of ASCII alone (the rule) is the same in GBK.
  std::string_view gbk = e.address;
  if (!isAscii(e.address)) {
    scratch = gbkFromUtf8(e.address);
    gbk = scratch;
  }
  if (gbk.find('#') == std::string_view::npos) {
    keep.add(gbk, e.info, e.options, e.suffix);
    return;
  }
  for (std::string_view part : splitAlternatives(gbk)) keep.add(part, e.info, e.options, e.suffix);
}

}  // namespace

void readPlaylistEntries(std::string_view raw, const std::function<void(const PlaylistEntry&)>& onEntry) {
  readPlaylist(raw, onEntry, nullptr);
}

void forEachPlaylistEntry(std::string_view raw, const PlaylistEntryVisitor& onEntry) {
  readPlaylist(raw, [&](const PlaylistEntry& e) { onEntry(e.name, e.address, e.group); }, nullptr);
}

std::string playlistHeaderText(std::string_view raw) {
  std::string header;
  readPlaylist(raw, [](const PlaylistEntry&) {}, &header);
  return header;
}

PlaylistKeep::Span PlaylistKeep::append(std::string_view s) {
  const Span span{text_.size(), s.size()};
  text_.append(s);
  return span;
}

void PlaylistKeep::add(std::string_view gbkAddress, std::string_view info, std::string_view options,
                       std::string_view suffix) {
  Entry entry{};
  entry.address = append(gbkAddress);
  // The alternatives of one line share its texts.
  if (!entries_.empty() && text(entries_.back().info) == info && text(entries_.back().options) == options &&
      text(entries_.back().suffix) == suffix) {
    entry.info = entries_.back().info;
    entry.options = entries_.back().options;
    entry.suffix = entries_.back().suffix;
  } else {
    entry.info = append(info);
    entry.options = append(options);
    entry.suffix = append(suffix);
  }
  entry.taken = false;
  entries_.push_back(entry);
}

PlaylistExtras PlaylistKeep::take(const std::string& gbkAddress) {
  // The sources come in the playlist's order unless the user changed the
  // lines: the next entry is tried first, the index only after a miss.
  std::size_t at = entries_.size();
  if (next_ < entries_.size() && !entries_[next_].taken && text(entries_[next_].address) == gbkAddress) {
    at = next_++;
  } else {
    if (index_.empty() && !entries_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_[std::string(text(entries_[i].address))].push_back(i);
    }
    if (const auto it = index_.find(gbkAddress); it != index_.end()) {
      for (std::size_t i : it->second) {
        if (!entries_[i].taken) {
          at = i;
          next_ = i + 1;
          break;
        }
      }
    }
  }
  if (at == entries_.size()) return {};
  Entry& entry = entries_[at];
  entry.taken = true;
  PlaylistExtras extras;
  extras.info.assign(text(entry.info));
  extras.options.assign(text(entry.options));
  extras.suffix.assign(text(entry.suffix));
  if (!extras.options.empty() || !extras.suffix.empty()) {
    StreamHeaders headers = streamHeadersOf(extras.options, extras.suffix);
    extras.userAgent = std::move(headers.userAgent);
    extras.referrer = std::move(headers.referrer);
  }
  return extras;
}

PlaylistKeep playlistKeepOf(std::string_view raw) {
  PlaylistKeep keep;
  playlistEntryLines(raw, &keep);
  return keep;
}

std::string playlistEntryLines(std::string_view raw, PlaylistKeep* keep) {
  std::string lines;
  lines.reserve(raw.size());
  std::string group;  // the group the lines so far are in
  std::string scratch;
  // The kept texts are pieces of the playlist: its size is about room enough.
  if (keep) keep->reserve(raw.size());
  readPlaylist(
      raw,
      [&](const PlaylistEntry& e) {
        if (e.group != group) {
          // An entry without a group after grouped ones ends the group with
          // an empty group line.
          group.assign(e.group);
          lines.append(group).append(",#genre#\n");
        }
        lines.append(e.name).append(1, ',').append(e.address).append(1, '\n');
        if (keep) keepEntry(e, *keep, scratch);
      },
      keep ? &keep->header : nullptr);
  return lines;
}

}  // namespace tivora
