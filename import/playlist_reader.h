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

// Calls onEntry(name, address) (UTF-8 views, valid for the call) for every
// address line whose #EXTINF gives a name: the text after the first comma
// outside quoted attribute values, trimmed, or else the tvg-name attribute.
// An address without a named #EXTINF in front of it is skipped, as are the
// other "#" lines and blank lines. The bytes are UTF-8 (a byte-order mark
// dropped), or GBK when they are not valid UTF-8. Line ends may be LF, CR LF
// or CR. Control characters inside a name or address become spaces, so no
// entry can end the text import early.
void forEachPlaylistEntry(std::string_view raw,
                          const std::function<void(std::string_view name, std::string_view address)>& onEntry);

// The entries as "name,address\n" lines, UTF-8 without a byte-order mark:
// what the encoding window's "UTF-8" reading shows and the text import run
// takes.
std::string playlistEntryLines(std::string_view raw);

}  // namespace tivora
