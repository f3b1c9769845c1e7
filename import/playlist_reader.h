// M3U/M3U8 playlists read as sources: each address line takes its name from
// the #EXTINF line in front of it. The entries come out as "name,address"
// lines, so the encoding window shows them and the text import run stores
// them exactly as it does a text file's lines; what the playlist says
// beyond those lines (attributes, option lines, the header suffix, the
// #EXTM3U attributes) travels beside them as a PlaylistKeep.
//
// All functions are pure and thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/sidecar/playlist_extras.h"

namespace tivora {

// Whether the file name ends in ".m3u" or ".m3u8", letter case ignored.
bool hasPlaylistExtension(std::string_view path);

// Whether raw file bytes are a playlist: "#EXTM3U" (any letter case) at the
// start, after an optional byte-order mark and blank space.
bool isPlaylistText(std::string_view raw);

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool isStrictUtf8(std::string_view raw);

using PlaylistEntryVisitor =
    std::function<void(std::string_view name, std::string_view address, std::string_view group)>;

// Calls onEntry(name, address, group) (UTF-8 views, valid for the call) for
// every address line whose #EXTINF gives a name: the text after the first
// comma outside quoted attribute values, trimmed, or else the tvg-name
// attribute. The group is the group-title attribute, or else an #EXTGRP
// line since the address before (in front of the #EXTINF or after it);
// empty for none. A tivora-line attribute (the "$label" the program's own
// playlists write apart) goes back on the end of an address that has no
// label. A header suffix ("|User-Agent=…") is not part of the address
// (splitAddressSuffix). An address
// without a named #EXTINF in front of it is skipped, as are the other "#"
// lines and blank lines. The bytes are UTF-8 (a byte-order mark dropped), or
// GBK when they are not valid UTF-8. Line ends may be LF, CR LF or CR.
// Control characters inside a name, address or group become spaces, so no
// entry can end the text import early.
void forEachPlaylistEntry(std::string_view raw, const PlaylistEntryVisitor& onEntry);

// One entry with everything the playlist says of it (UTF-8 views, valid for
// the call): the views of forEachPlaylistEntry, and the #EXTINF text before
// the name's comma, the address suffix and the entry's option lines
// (#EXTVLCOPT:, #KODIPROP:, #EXTHTTP: since the address before, each
// ending in "\n"), all byte for byte.
struct PlaylistEntry {
  std::string_view name, address, group;
  std::string_view info, suffix, options;
};
void readPlaylistEntries(std::string_view raw, const std::function<void(const PlaylistEntry&)>& onEntry);

// The attributes of the #EXTM3U line (UTF-8, trimmed); empty for none.
std::string playlistHeaderText(std::string_view raw);

// What a playlist says beyond the entry lines, for the import that stores
// those lines: the header, and each entry's extras under the address the
// import stores for it (GBK, every address of a "#"-joined line).
class PlaylistKeep {
 public:
  std::string header;
  // What one entry said, under one address it gives (GBK); the texts are
  // UTF-8, byte for byte.
  void add(std::string_view gbkAddress, std::string_view info, std::string_view options, std::string_view suffix);
  // The extras of the next source stored with this address: each entry is
  // handed out once, entries of one address in the playlist's order; empty
  // when the playlist had none (left) for it.
  PlaylistExtras take(const std::string& gbkAddress);
  bool empty() const { return entries_.empty() && header.empty(); }
  // Room for `bytes` of kept text (a playlist's size is a bound): what is
  // not used is never touched.
  void reserve(std::size_t bytes) { text_.reserve(text_.size() + bytes); }

 private:
  // A piece of text_.
  struct Span {
    std::size_t at = 0, size = 0;
  };
  // The entries' texts live one after another in text_, so keeping one
  // costs no allocation of its own.
  struct Entry {
    Span address, info, options, suffix;
    bool taken;
  };
  std::string_view text(Span s) const { return std::string_view(text_).substr(s.at, s.size); }
  Span append(std::string_view s);
  std::string text_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> index_;  // made at the first miss
};
PlaylistKeep playlistKeepOf(std::string_view raw);

// The entries as "name,address\n" lines, UTF-8 without a byte-order mark:
// what the encoding window's "UTF-8" reading shows and the text import run
// takes. Where the group changes from one entry to the next, a group line
// "GROUP,#genre#" comes first (",#genre#" when the entry has none), so the
// text import keeps each entry's group.
// With `keep`, what the playlist says beyond the lines goes there in the
// same pass (playlistKeepOf).
std::string playlistEntryLines(std::string_view raw, PlaylistKeep* keep = nullptr);

}  // namespace tivora
