// M3U/M3U8 playlists read as sources: each address line takes its name from
// the #EXTINF line in front of it. The entries come out as "name,address"
// lines, so the encoding window shows them and the text import run stores
// them exactly as it does a text file's lines.
//
// All functions are pure and thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
// line between the #EXTINF and the address; empty for none. A tivora-line
// attribute (the "$label" the program's own playlists write apart) goes
// back on the end of an address that has no label. An address
// without a named #EXTINF in front of it is skipped, as are the other "#"
// lines and blank lines. The bytes are UTF-8 (a byte-order mark dropped), or
// GBK when they are not valid UTF-8. Line ends may be LF, CR LF or CR.
// Control characters inside a name, address or group become spaces, so no
// entry can end the text import early.
void forEachPlaylistEntry(std::string_view raw, const PlaylistEntryVisitor& onEntry);

// The entries as "name,address\n" lines, UTF-8 without a byte-order mark:
// what the encoding window's "UTF-8" reading shows and the text import run
// takes. Where the group changes from one entry to the next, a group line
// "GROUP,#genre#" comes first (",#genre#" when the entry has none), so the
// text import keeps each entry's group.
std::string playlistEntryLines(std::string_view raw);

}  // namespace tivora
