/*
 * Sorts list files by extension, reads their bytes whole under a size cap, guesses the encoding to
 * try first, and words the refusals for the user. The functions share no state: a read's result,
 * bytes and error travel together in ListFileRead, from which the message is built later. Paths
 * are handled as raw bytes and converted to GBK only for display.
 */
#include "import/list_file.h"

#include <algorithm>

#include "common/gbk.h"
#include "common/system_error_text.h"
#include "import/playlist_reader.h"

namespace tivora {

TextEncodingChoice firstReadingOfListFile(std::string_view raw) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") return TextEncodingChoice::Utf8;
  if (raw.substr(0, 2) == "\xFF\xFE") return TextEncodingChoice::Unicode;
  const bool beyondAscii =
      std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // GBK text is almost never valid UTF-8 once it holds Chinese: two or three
  // GBK characters in a row break UTF-8's continuation rules.
  if (beyondAscii && raw.substr(0, 2) != "\xFE\xFF" && isStrictUtf8(raw)) return TextEncodingChoice::Utf8;
  // Pure ASCII, bytes that are not strict UTF-8, and text starting with FE FF all end up here.
  return TextEncodingChoice::Ansi;
}

namespace {

// Leaves bytes from 0x80 up alone, whatever the locale.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view fileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name, as the user sees it, in quotes.
std::string quotedName(const std::string& path) {
  return gbkFromUtf8("“") + gbkFromUtf8(fileNameOf(path)) + gbkFromUtf8("”");
}

}  // namespace

ListFileKind listFileKind(std::string_view path) {
  // Cutting the folders off first keeps a dot in a folder name from counting: "a.b/LIST" has no
  // extension, while "a.b/LIST.M3U8" gives "m3u8".
  const std::string_view name = fileNameOf(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return ListFileKind::Unsupported;
  std::string extension;
  for (char c : name.substr(dot + 1)) extension += lowerAscii(c);
  if (extension == "txt" || extension == "tv") return ListFileKind::Text;
  if (extension == "m3u" || extension == "m3u8") return ListFileKind::Playlist;
  if (extension == "kvb") return ListFileKind::Exchange;
  return ListFileKind::Unsupported;
}

ListFileRead readListFile(const std::string& path) {
  ListFileRead read;
  read.result = readWholeFile(path, read.bytes, &read.error, kMaxListFileBytes);
  return read;
}

std::string listFileReadMessage(const std::string& path, const ListFileRead& read) {
  const std::string head = gbkFromUtf8("无法导入") + quotedName(path) + gbkFromUtf8("：");
  switch (read.result) {
    case FileReadResult::Read:
      return {};
    case FileReadResult::Missing:
      return head + gbkFromUtf8("文件不存在。");
    case FileReadResult::NotRegular:
      // A nonzero system error is more exact than the general wording, so it goes first.
      if (read.error.systemError != 0) return head + systemErrorText(read.error.systemError) + gbkFromUtf8("。");
      return head + gbkFromUtf8("它不是普通文件（可能是设备或管道）。");
    case FileReadResult::TooLarge:
      return head + gbkFromUtf8("文件超过 256 MB 的上限。");
    case FileReadResult::Failed:
      // Leaves the switch for the shared return below, which words the failure from the system
      // error.
      break;
  }
  return head + gbkFromUtf8("读取失败，") + systemErrorText(read.error.systemError) + gbkFromUtf8("。");
}

std::string unsupportedListFileMessage(const std::string& path) {
  return gbkFromUtf8("不支持导入") + quotedName(path) +
         gbkFromUtf8("：只能导入 .txt、.tv、.m3u、.m3u8 或 .KVB 文件。");
}

}  // namespace tivora
