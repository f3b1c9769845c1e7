#include "export/text_export.h"

#include <algorithm>
#include <vector>

#include "common/file_io.h"
#include "common/source_address.h"
#include "common/system_error_text.h"
#include "common/gbk.h"

namespace tivora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void show(const ExportStatusSink& status, const char* utf8, const std::string& gbkTail = {}) {
  if (status) status(gbkFromUtf8(utf8) + gbkTail);
}

// The file as UTF-8 pieces, converted while the rows are walked: only a
// small piece of working text is ever held besides the file's own bytes.
// A piece is converted after a whole line, and a line feed is never the
// second byte of a double-byte character, so the result is that of
// converting the text as a whole.
class Utf8Pieces {
 public:
  explicit Utf8Pieces(std::string_view head) {
    if (!head.empty()) pieces_.emplace_back(head);
    gbk_.reserve(kPiece + 4096);
  }
  // Working text goes here; call lineEnded() after each whole line.
  std::string& gbk() { return gbk_; }
  // Text that is UTF-8 already (what a playlist said of a source).
  void appendUtf8(std::string_view utf8) {
    convertPending();
    utf8_.append(utf8);
  }
  void lineEnded() {
    if (gbk_.size() + utf8_.size() >= kPiece) flush();
  }
  std::vector<std::string> finish() {
    flush();
    return std::move(pieces_);
  }

 private:
  static constexpr std::size_t kPiece = 1 << 16;
  void convertPending() {
    if (gbk_.empty()) return;
    if (utf8_.empty()) {
      utf8_ = utf8FromGbk(gbk_);
    } else {
      utf8_ += utf8FromGbk(gbk_);
    }
    gbk_.clear();
  }
  void flush() {
    convertPending();
    if (utf8_.empty()) return;
    std::string& piece = pieces_.emplace_back(std::move(utf8_));
    piece.shrink_to_fit();
    utf8_.clear();
  }
  std::string gbk_;
  std::string utf8_;  // converted, not yet a piece
  std::vector<std::string> pieces_;
};

std::string joined(const std::vector<std::string>& pieces) {
  std::size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  std::string all;
  all.reserve(size);
  for (const std::string& p : pieces) all += p;
  return all;
}

// Appends `text` with each line break (CR LF, CR or LF) made one space.
void appendOnOneLine(std::string_view text, std::string& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In GBK a CR or LF byte is always a character of its own.
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.append(text.substr(start, i - start)).append(1, ' ');
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.append(text.substr(start));
}

// Appends ` ATTRIBUTE="VALUE"` with the value on one line and its double
// quotes made single ones (a double quote would end the attribute).
void appendAttribute(std::string_view attribute, std::string_view value, std::string& out) {
  out.append(1, ' ').append(attribute).append("=\"");
  const std::size_t at = out.size();
  appendOnOneLine(value, out);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '"', '\'');
  out.append(1, '"');
}

// A playlist's address line is what a player opens: the stored address
// without its "$label", which players would send to the server as part of
// the path.
void appendPlayedAddress(std::string_view address, std::string& out) {
  appendOnOneLine(addressForPlaying(address), out);
}

// The label the address line left out, kept in an attribute of our own.
void appendLineLabel(std::string_view address, std::string& out) {
  const std::string_view label = lineLabel(address);
  if (!label.empty()) appendAttribute("tivora-line", label, out);
}

void appendGuideId(std::string id, Utf8Pieces& out) {
  if (id.empty()) return;
  std::replace(id.begin(), id.end(), '"', '\'');
  std::replace(id.begin(), id.end(), '\n', ' ');
  std::replace(id.begin(), id.end(), '\r', ' ');
  out.appendUtf8(" tvg-id=\"" + id + "\"");
}

}  // namespace

std::string textExportFileName(std::string_view path, std::string_view suffix) {
  std::string name(path);
  name += '.';
  name += suffix;
  return name;
}

std::string dialogExportFileName(std::string_view path, std::string_view suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() > suffix.size() + 1 && name[name.size() - suffix.size() - 1] == '.') {
    bool same = true;
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size() && same; ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(tail[i]) == lower(suffix[i]);
    }
    if (same) return std::string(path);
  }
  return textExportFileName(path, suffix);
}

StoreStatus buildTextExportPieces(ExportRowSource& source, const ExportFilter& filter, std::string_view separator,
                                  std::vector<std::string>* pieces, long long* rows) {
  long long count = 0;
  // Rows without a group need no group line in front of them, so they come
  // first; the grouped rows follow in their order, a group line before each
  // run of one group. Two streams of pieces, joined at the end.
  Utf8Pieces loose(kByteOrderMark);
  Utf8Pieces grouped{std::string_view()};
  std::string group;  // the group of the last grouped row
  bool anyGrouped = false;
  StoreStatus s = source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    Utf8Pieces& out = row.group.empty() ? loose : grouped;
    if (!row.group.empty() && (!anyGrouped || row.group != group)) {
      anyGrouped = true;
      group.assign(row.group);
      // The line the text import reads as a group, whatever the separator.
      appendOnOneLine(row.group, out.gbk());
      out.gbk().append(",#genre#\r\n");
    }
    out.gbk().append(row.name).append(separator).append(row.address).append("\r\n");
    out.lineEnded();
    ++count;
  });
  if (!s) return s;
  *pieces = loose.finish();
  for (std::string& piece : grouped.finish()) pieces->push_back(std::move(piece));
  if (rows) *rows = count;
  return {};
}

StoreStatus buildPlaylistExportPieces(ExportRowSource& source, const ExportFilter& filter,
                                      std::vector<std::string>* pieces, long long* rows,
                                      const GuideIdOfRow& guideId) {
  long long count = 0;
  Utf8Pieces out{std::string_view()};
  std::vector<long long> headers;  // the playlists the rows came from, in order of first use
  std::string scratch;
  StoreStatus s = source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    const PlaylistExtrasTable* table = source.playlistExtras();
    if (const PlaylistExtras* extras = table ? table->find(row.id, row.address) : nullptr) {
      // What the playlist said, given back as it said it; the group is the
      // source's own now.
      if (extras->header != 0 && std::find(headers.begin(), headers.end(), extras->header) == headers.end()) {
        headers.push_back(extras->header);
      }
      scratch.clear();
      appendOnOneLine(row.group, scratch);
      out.appendUtf8("#EXTINF:");
      out.appendUtf8(infoWithGroup(extras->info.empty() ? std::string_view("-1") : std::string_view(extras->info),
                                   utf8FromGbk(scratch)));
      // An imported tvg-id stays as the playlist gave it.
      if (guideId && attributeValue(extras->info, "tvg-id").empty()) appendGuideId(guideId(row), out);
      std::string& text = out.gbk();
      // A label kept in the attributes already (an export read back) is not given twice.
      if (extras->info.find("tivora-line=") == std::string::npos) appendLineLabel(row.address, text);
      text.append(1, ',');
      appendOnOneLine(row.name, text);
      text.append(1, '\n');
      out.appendUtf8(extras->options);
      appendPlayedAddress(row.address, out.gbk());
      if (!extras->suffix.empty()) out.appendUtf8("|" + extras->suffix);
      out.gbk().append(1, '\n');
      out.lineEnded();
      ++count;
      return;
    }
    out.gbk().append("#EXTINF:-1");
    if (guideId) appendGuideId(guideId(row), out);
    std::string& text = out.gbk();
    if (!row.group.empty()) appendAttribute("group-title", row.group, text);
    appendLineLabel(row.address, text);
    text.append(1, ',');
    appendOnOneLine(row.name, text);
    text.append(1, '\n');
    appendPlayedAddress(row.address, text);
    text.append(1, '\n');
    out.lineEnded();
    ++count;
  });
  if (!s) return s;
  *pieces = out.finish();
  std::string head = "#EXTM3U";
  if (const PlaylistExtrasTable* table = source.playlistExtras(); table && !headers.empty()) {
    std::vector<std::string_view> texts;
    for (long long h : headers) texts.push_back(table->header(h));
    const std::string attributes = playlistHeaderAttributes(texts, {});
    if (!attributes.empty()) head += " " + attributes;
  }
  head += "\n";
  pieces->insert(pieces->begin(), std::move(head));
  if (rows) *rows = count;
  return {};
}

StoreStatus buildTextExport(ExportRowSource& source, const ExportFilter& filter, std::string_view separator,
                            std::string* bytes, long long* rows) {
  std::vector<std::string> pieces;
  StoreStatus s = buildTextExportPieces(source, filter, separator, &pieces, rows);
  *bytes = s ? joined(pieces) : std::string();
  return s;
}

StoreStatus buildPlaylistExport(ExportRowSource& source, const ExportFilter& filter, std::string* bytes,
                                long long* rows, const GuideIdOfRow& guideId) {
  std::vector<std::string> pieces;
  StoreStatus s = buildPlaylistExportPieces(source, filter, &pieces, rows, guideId);
  *bytes = s ? joined(pieces) : std::string();
  return s;
}

ExportOutcome runTextExport(ExportRowSource& source, const ExportFilter& filter, const std::string& path,
                            std::string_view separator, std::string_view suffix, const ExportStatusSink& status) {
  return runTextExportToFile(source, filter, textExportFileName(path, suffix), separator, suffix, status);
}

ExportOutcome runTextExportToFile(ExportRowSource& source, const ExportFilter& filter, const std::string& file,
                                  std::string_view separator, std::string_view suffix,
                                  const ExportStatusSink& status) {
  show(status, "正在导出节目源请耐心等待.....");
  ExportOutcome outcome;
  outcome.file = file;
  std::vector<std::string> pieces;
  outcome.status = suffix == kPlaylistSuffix
                       ? buildPlaylistExportPieces(source, filter, &pieces, &outcome.rows)
                       : buildTextExportPieces(source, filter, separator, &pieces, &outcome.rows);
  if (outcome.status) {
    FileError error;
    if (!replaceFileContents(outcome.file, pieces, &error)) {
      outcome.status = StoreStatus::fail(StoreErrorCode::Other,
                                         error.systemError != 0
                                             ? fileFailureText("无法写入", outcome.file, error.systemError)
                                             : gbkFromUtf8(error.text));
    }
  }
  if (!outcome.status) {
    outcome.rows = 0;
    show(status, "节目源导出失败！错误信息:", outcome.status.text());
    return outcome;
  }
  if (status) status(exportDoneText(outcome.rows, outcome.file));
  return outcome;
}

}  // namespace tivora
