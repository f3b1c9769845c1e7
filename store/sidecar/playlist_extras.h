// What an imported playlist said of a source beyond its name, address and
// group, kept in the sidecar so that the exports and the served list give
// it back and the checks and the player send the headers it names.
//
// Texts here are UTF-8, exactly as the playlist held them (a GBK playlist is
// converted once, on import): attribute values may hold characters GBK has
// none for, and the M3U writers emit UTF-8 anyway.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tivora {

struct PlaylistExtras {
  // The #EXTINF text between "#EXTINF:" and the comma before the name: the
  // duration and every attribute, in the order read, byte for byte.
  std::string info;
  // The #EXTVLCOPT:, #KODIPROP: and #EXTHTTP: lines of the entry, in the
  // order read, each ending in "\n".
  std::string options;
  // The address suffix after "|" ("User-Agent=…&Referer=…"), split off the
  // stored address.
  std::string suffix;
  // The headers the source is played with, worked out from the option lines
  // and the suffix by streamHeadersOf() (not stored: they are in those).
  std::string userAgent;
  std::string referrer;
  long long header = 0;  // the sidecar's row of its playlist's #EXTM3U attributes; 0 for none

  bool empty() const { return info.empty() && options.empty() && suffix.empty() && userAgent.empty() && referrer.empty(); }
};

struct StreamHeaders {
  std::string userAgent;
  std::string referrer;
  bool empty() const { return userAgent.empty() && referrer.empty(); }
};

// The User-Agent and Referer the entry asks for: an #EXTVLCOPT line
// (http-user-agent, http-referrer or http-referer), else the #EXTHTTP JSON
// object ("User-Agent", "Referer", any letter case), else the address
// suffix (its percent escapes decoded). The first found of each wins.
StreamHeaders streamHeadersOf(std::string_view options, std::string_view suffix);

// `extras` with its headers replaced by `headers` (an empty value removes
// that header): every line and suffix parameter that names a User-Agent or
// Referer goes, and "#EXTVLCOPT:http-user-agent=" / "#EXTVLCOPT:http-referrer="
// lines for the new values are added. Line breaks in a value become spaces.
PlaylistExtras withStreamHeaders(PlaylistExtras extras, const StreamHeaders& headers);

// Splits a playlist address line at its first "|" when what follows holds
// "=" (the header suffix players read): `address` gets the part before it,
// `suffix` the part after. Without such a suffix `address` is the line.
void splitAddressSuffix(std::string_view line, std::string_view* address, std::string_view* suffix);

// The libvlc media options for a probe: ":http-user-agent=…" and
// ":http-referrer=…" for the source's headers, the User-Agent falling back
// on `defaultUserAgent` (UTF-8; empty: libvlc's own).
std::vector<std::string> probeMediaOptions(const StreamHeaders& source, std::string_view defaultUserAgent);

// The #EXTINF text `info` with its group-title attribute set to `group`
// (UTF-8, a double quote made a single one): the value is replaced where
// the attribute stands, removed when `group` is empty, and added at the end
// when the text had none.
std::string infoWithGroup(std::string_view info, std::string_view group);

// The value of attribute `key` (letter case ignored) in an #EXTINF or
// #EXTM3U attribute text; empty when it is not there.
std::string attributeValue(std::string_view attributes, std::string_view key);

// A sidecar's extras for a whole table, by record ID and address.
class PlaylistExtrasTable {
 public:
  // `addressKey` is addressKey() of the record's address.
  void put(long long id, long long addressKey, PlaylistExtras extras);
  void putHeader(long long header, std::string attributes) { headers_[header] = std::move(attributes); }
  // The extras of the record with this ID and address; null when the
  // sidecar has none for exactly that record.
  const PlaylistExtras* find(long long id, std::string_view address) const;
  // The #EXTM3U attribute text of a header row; empty for none.
  std::string_view header(long long header) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    long long addressKey;
    PlaylistExtras extras;
  };
  std::unordered_map<long long, Entry> entries_;
  std::unordered_map<long long, std::string> headers_;
};

// The attributes of an #EXTM3U line for the sources written: the user's
// guide address as x-tvg-url when one is given, else the headers' own
// attributes; several headers' guide addresses are joined with ",".
std::string playlistHeaderAttributes(const std::vector<std::string_view>& headers, std::string_view userGuide);

}  // namespace tivora
