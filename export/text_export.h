// The text export: one line per taken row (name, separator, address, CR LF),
// in UTF-8 after a byte-order mark, written to the chosen path + "." +
// suffix. One implementation for the program's worker and the companion.
//
// Thread-safe as far as the row source is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_rows.h"

namespace tivora {

// The chosen path, ".", and the suffix, joined as they stand (the
// companion's OUT + suffix rule).
std::string textExportFileName(std::string_view path, std::string_view suffix);

// The file for a path picked or typed in the export dialog: the path itself
// when its name already ends in "." + suffix (letter case ignored), so
// "all.txt" is not written as "all.txt.txt"; otherwise path.suffix.
std::string dialogExportFileName(std::string_view path, std::string_view suffix);

// The whole file: EF BB BF, then the taken rows' lines, converted from
// working text to UTF-8; nothing is quoted, and no zero byte ends the file.
// Rows with a group go after those without, in their order, each run of
// one group behind a group line "GROUP,#genre#" (the form the text import
// reads back, whatever the separator).
// `rows` gets the number of lines. The ...Pieces forms give the same bytes
// in pieces, as the run writes them.
StoreStatus buildTextExport(ExportRowSource& source, const ExportFilter& filter, std::string_view separator,
                            std::string* bytes, long long* rows);
StoreStatus buildTextExportPieces(ExportRowSource& source, const ExportFilter& filter, std::string_view separator,
                                  std::vector<std::string>* pieces, long long* rows);

// The suffix with which the text export writes a playlist instead of lines.
inline constexpr std::string_view kPlaylistSuffix = "m3u";

// The whole playlist: "#EXTM3U", then "#EXTINF:-1,name" (with
// group-title="GROUP" before the comma for a row with a group, and
// tivora-line="LABEL" for an address with a "$label"; a double quote in
// either becomes a single one) and the address a player opens
// (addressForPlaying: without the label) for every taken row, each line
// ending in "\n", UTF-8 without a byte-order mark. A line break inside a
// name or an address becomes one space: a playlist line cannot hold it.
// `rows` gets the number of entries. (The text export above writes the
// address as stored, label and all: "$label" is that list format's own.)
// A row the source knows playlist extras for (playlistExtras()) gets its
// #EXTINF text back (its group-title set to the row's group), its option
// lines before the address and its header suffix after it; the #EXTM3U
// line carries the attributes of the playlists the rows came from
// (playlistHeaderAttributes). `guideId`, when given, names the guide
// channel (UTF-8) of an entry that carries no tvg-id of its own; a
// non-empty answer goes into the entry as tvg-id="…".
using GuideIdOfRow = std::function<std::string(const ExportRowView& row)>;
StoreStatus buildPlaylistExport(ExportRowSource& source, const ExportFilter& filter, std::string* bytes,
                                long long* rows, const GuideIdOfRow& guideId = {});
StoreStatus buildPlaylistExportPieces(ExportRowSource& source, const ExportFilter& filter,
                                      std::vector<std::string>* pieces, long long* rows,
                                      const GuideIdOfRow& guideId = {});

// The run: shows "正在导出节目源请耐心等待.....", builds the file (the
// playlist when the suffix is kPlaylistSuffix) and puts it
// in place of path.suffix only once it is complete on disk (an earlier file
// stays as it was when anything fails), then shows exportDoneText (how many went to which file) or,
// on failure, "节目源导出失败！错误信息:" and the reason. `path` is in the file
// system's own bytes.
ExportOutcome runTextExport(ExportRowSource& source, const ExportFilter& filter, const std::string& path,
                            std::string_view separator, std::string_view suffix, const ExportStatusSink& status);
// The same run writing exactly `file` (a name the program has settled);
// `suffix` still chooses between lines and a playlist.
ExportOutcome runTextExportToFile(ExportRowSource& source, const ExportFilter& filter, const std::string& file,
                                  std::string_view separator, std::string_view suffix,
                                  const ExportStatusSink& status);

}  // namespace tivora
