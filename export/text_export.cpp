#include "export/text_export.h"

#include <algorithm>

#include "common/file_io.h"
#include "common/gbk.h"

namespace tivora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Conversion runs in pieces so that the working text and the UTF-8 file
// are the only two large buffers alive at once.
constexpr std::size_t kConvertPiece = 1 << 16;

void show(const ExportStatusSink& status, const char* utf8, const std::string& gbkTail = {}) {
  if (status) status(gbkFromUtf8(utf8) + gbkTail);
}

// Appends the UTF-8 of `gbk` to `out`, piece by piece. Pieces end after a
// line feed, which is never the second byte of a double-byte character, so
// the result is that of converting the text as a whole.
void appendUtf8Pieces(std::string_view gbk, std::string& out) {
  std::size_t start = 0;
  while (start < gbk.size()) {
    std::size_t end = std::min(gbk.size(), start + kConvertPiece);
    if (end < gbk.size()) {
      const std::size_t feed = gbk.rfind('\n', end - 1);
      end = (feed != std::string_view::npos && feed >= start) ? feed + 1 : gbk.size();
    }
    out += utf8FromGbk(gbk.substr(start, end - start));
    start = end;
  }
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

}  // namespace

std::string textExportFileName(std::string_view path, std::string_view suffix) {
  std::string name(path);
  name += '.';
  name += suffix;
  return name;
}

StoreStatus buildTextExport(ExportRowSource& source, const ExportFilter& filter, std::string_view separator,
                            std::string* bytes, long long* rows) {
  bytes->clear();
  long long count = 0;
  std::string text;
  StoreStatus s = source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    text.append(row.name).append(separator).append(row.address).append("\r\n");
    ++count;
  });
  if (!s) return s;
  // UTF-8 is never shorter than the GBK it comes from; half again is the
  // most it can grow (two bytes to three). Untouched capacity costs no
  // memory until written.
  bytes->reserve(kByteOrderMark.size() + text.size() + text.size() / 2 + 16);
  bytes->append(kByteOrderMark);
  appendUtf8Pieces(text, *bytes);
  if (rows) *rows = count;
  return {};
}

StoreStatus buildPlaylistExport(ExportRowSource& source, const ExportFilter& filter, std::string* bytes,
                                long long* rows) {
  bytes->clear();
  long long count = 0;
  std::string text = "#EXTM3U\n";
  StoreStatus s = source.forEachRow([&](const ExportRowView& row) {
    if (!exportTakesRow(filter, row)) return;
    text.append("#EXTINF:-1,");
    appendOnOneLine(row.name, text);
    text.append(1, '\n');
    appendOnOneLine(row.address, text);
    text.append(1, '\n');
    ++count;
  });
  if (!s) return s;
  bytes->reserve(text.size() + text.size() / 2 + 16);
  appendUtf8Pieces(text, *bytes);
  if (rows) *rows = count;
  return {};
}

ExportOutcome runTextExport(ExportRowSource& source, const ExportFilter& filter, const std::string& path,
                            std::string_view separator, std::string_view suffix, const ExportStatusSink& status) {
  show(status, "正在导出节目源请耐心等待.....");
  ExportOutcome outcome;
  outcome.file = textExportFileName(path, suffix);
  std::string bytes;
  outcome.status = suffix == kPlaylistSuffix ? buildPlaylistExport(source, filter, &bytes, &outcome.rows)
                                             : buildTextExport(source, filter, separator, &bytes, &outcome.rows);
  if (outcome.status) {
    std::string error;
    if (!replaceFileContents(outcome.file, bytes, &error)) {
      outcome.status = StoreStatus::fail(StoreErrorCode::Other, gbkFromUtf8(error));
    }
  }
  if (!outcome.status) {
    outcome.rows = 0;
    show(status, "节目源导出失败！错误信息:", outcome.status.text());
    return outcome;
  }
  show(status, "节目源导出成功！");
  return outcome;
}

}  // namespace tivora
