#include "import/playlist_reader.h"

#include <cstddef>

#include "common/gbk.h"
#include "common/source_address.h"

namespace tivora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kEntryInfo = "#EXTINF:";
constexpr std::string_view kEntryGroup = "#EXTGRP:";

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
  entry.name = trimmed(tvgName);
  entry.group = trimmed(entry.group);
  return entry;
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

void forEachPlaylistEntry(std::string_view raw, const PlaylistEntryVisitor& onEntry) {
  std::string converted;
  if (raw.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    raw.remove_prefix(kByteOrderMark.size());
  } else if (!isValidUtf8(raw)) {
    converted = utf8FromGbk(raw);
    raw = converted;
  }
  // A UTF-8 text invalid after its mark is read as it stands: the mark says
  // UTF-8, and the conversion below turns the bad bytes into "?".

  bool named = false;  // an #EXTINF with a name waits for its address
  EntryInfo entry;
  std::string nameScratch, addressScratch, groupScratch, labelled, labelScratch;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = trimmed(raw.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (startsWithIgnoreCase(line, kEntryInfo)) {
        entry = entryInfo(line.substr(kEntryInfo.size()));
        named = !entry.name.empty();
      } else if (named && entry.group.empty() && startsWithIgnoreCase(line, kEntryGroup)) {
        entry.group = trimmed(line.substr(kEntryGroup.size()));
      }
      continue;
    }
    if (named) {
      std::string_view address = withoutControls(line, addressScratch);
      // The label goes back on the address it was taken from, when it is
      // one the address rule reads as a label and the address has none.
      if (!entry.line.empty() && lineLabel(address).empty()) {
        labelled.assign(address).append(1, '$').append(entry.line);
        if (lineLabel(labelled) == entry.line) address = withoutControls(labelled, labelScratch);
      }
      onEntry(withoutControls(entry.name, nameScratch), address, withoutControls(entry.group, groupScratch));
    }
    named = false;
  }
}

std::string playlistEntryLines(std::string_view raw) {
  std::string lines;
  lines.reserve(raw.size());
  std::string group;  // the group the lines so far are in
  forEachPlaylistEntry(raw, [&](std::string_view name, std::string_view address, std::string_view entryGroup) {
    if (entryGroup != group) {
      // An entry without a group after grouped ones ends the group with
      // an empty group line.
      group.assign(entryGroup);
      lines.append(group).append(",#genre#\n");
    }
    lines.append(name).append(1, ',').append(address).append(1, '\n');
  });
  return lines;
}

}  // namespace tivora
