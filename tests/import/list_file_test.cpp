// Which files the imports take, reading them safely, and what the encoding
// window shows of a big one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/gbk.h"
#include "import/list_file.h"
#include "import/text_preview.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/not_list_files.h"

namespace tivora {
namespace {

// The literals in this source are UTF-8, while the messages and decoded texts they are compared
// with are GBK, so expected values pass through here first.
std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

TEST(ListFileKindTest, ByTheExtensionOfTheNameInAnyCase) {
  // The kind hangs on what follows the last dot of the last path part. "/d.txt/noext" is
  // unsupported because its dot belongs to the folder, and "a.txt.bak" because only "bak" counts.
  // A name that is nothing but an extension, ".txt", still counts as text.
  const struct {
    const char* path;
    ListFileKind kind;
  } cases[] = {
      {"/d/a.txt", ListFileKind::Text},           {"/d/UPPER.TXT", ListFileKind::Text},
      {"a.tv", ListFileKind::Text},               {"/d/b.Tv", ListFileKind::Text},
      {"/d/list.m3u", ListFileKind::Playlist},    {"/d/list.M3U8", ListFileKind::Playlist},
      {"/d/x.KVB", ListFileKind::Exchange},       {"/d/x.kvb", ListFileKind::Exchange},
      {"/d/list.csv", ListFileKind::Unsupported}, {"/d/noext", ListFileKind::Unsupported},
      {"/d.txt/noext", ListFileKind::Unsupported}, {"/d/txt", ListFileKind::Unsupported},
      {"/d/a.txt.bak", ListFileKind::Unsupported}, {"/d/.txt", ListFileKind::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(listFileKind(c.path), c.kind) << c.path;
  // The message quotes the bare name, so the folder "/d/" must be gone from it.
  EXPECT_EQ(unsupportedListFileMessage("/d/list.csv"),
            g("不支持导入“list.csv”：只能导入 .txt、.tv、.m3u、.m3u8 或 .KVB 文件。"));
}

TEST(ListFileReadTest, OnlyRegularFilesUpToTheCapAreRead) {
  test::TempDir dir;
  testsupport::NotListFiles files;
  // A fatal failure inside a helper only leaves the helper. Without this wrapper the test would go
  // on with paths that were not filled in. The size passed is one byte over the cap, the smallest
  // that must be refused.
  ASSERT_NO_FATAL_FAILURE(
      testsupport::makeNotListFiles(dir.path(), static_cast<off_t>(kMaxListFileBytes) + 1, &files));
  const std::string atCap = dir.file("cap.txt");
  std::ofstream(atCap, std::ios::binary) << "a,http://x\n";
  ASSERT_EQ(::truncate(atCap.c_str(), 1 << 20), 0);
  const std::string list = dir.file("list.txt");
  std::ofstream(list, std::ios::binary) << "a,http://x\n";
  const std::string linked = dir.file("linked.txt");
  ASSERT_EQ(::symlink(list.c_str(), linked.c_str()), 0);

  // Every refusal has its own message built from the bare file name, and a successful read has an
  // empty one. A folder gives the same result as a pipe but different words, so the result alone
  // does not settle the message.
  const struct {
    std::string path;
    FileReadResult result;
    std::string message;
  } cases[] = {
      {files.fifo, FileReadResult::NotRegular, g("无法导入“pipe.txt”：它不是普通文件（可能是设备或管道）。")},
      {files.zero, FileReadResult::NotRegular, g("无法导入“zero.txt”：它不是普通文件（可能是设备或管道）。")},
      {files.folder, FileReadResult::NotRegular, g("无法导入“folder.txt”：这是一个文件夹。")},
      {files.huge, FileReadResult::TooLarge, g("无法导入“huge.txt”：文件超过 256 MB 的上限。")},
      {dir.file("absent.txt"), FileReadResult::Missing, g("无法导入“absent.txt”：文件不存在。")},
      {atCap, FileReadResult::Read, ""},
      {list, FileReadResult::Read, ""},
      {linked, FileReadResult::Read, ""},  // a link to a regular file is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that opened
    // before checking could hang on the first case. The time is recorded for the report and not
    // checked.
    const auto t0 = std::chrono::steady_clock::now();
    const ListFileRead read = readListFile(c.path);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The key is the name after the last slash, so a path ending in "/pipe.txt" is reported as
    // "pipe.txt_ms". The names in the table differ, which matters because a repeated key would
    // replace the earlier value.
    RecordProperty(c.path.substr(c.path.rfind('/') + 1) + "_ms", std::to_string(ms.count()));
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(listFileReadMessage(c.path, read), c.message);
    // A refused file must not hand back part of its contents.
    if (c.result != FileReadResult::Read) {
      EXPECT_TRUE(read.bytes.empty());
    }
  }
  // Reading through the link gives the bytes of the file it points to.
  EXPECT_EQ(readListFile(linked).bytes, "a,http://x\n");
}

TEST(ListFileReadTest, AnUnreadableFileNamesTheReasonInChinese) {
  // Permission bits do not stop root, so the read below would succeed and the expectations would
  // fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  test::TempDir dir;
  const std::string locked = dir.file("locked.txt");
  std::ofstream(locked) << "a,http://x\n";
  // The mode is cleared only after the file is written, since creating it needs write access.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const ListFileRead read = readListFile(locked);
  EXPECT_EQ(read.result, FileReadResult::Failed);
  EXPECT_EQ(listFileReadMessage(locked, read), g("无法导入“locked.txt”：读取失败，没有访问权限。"));
}

TEST(TextPreviewTest, SmallTextsShowWholeAndBigOnesOnlyTheirStart) {
  const std::string small = g("甲,http://a\r\n乙,http://b\n");
  TextPreview p = previewImportText(small, TextEncodingChoice::Ansi);
  EXPECT_TRUE(p.whole);
  // Comparing with the full decoding ties the preview to the import: whatever decoding does to the
  // mixed line ends here, the preview must show the same.
  EXPECT_EQ(p.shown, decodeImportText(small, TextEncodingChoice::Ansi));

  // One line of 100 MB: only its start is shown.
  std::string line(100u << 20, 'x');
  // Two GBK characters take four bytes, so replacing four keeps the line at exactly 100 MB.
  line.replace(0, 4, g("频道"));
  p = previewImportText(line, TextEncodingChoice::Ansi);
  EXPECT_FALSE(p.whole);
  // The three extra bytes leave room for the "..." that marks a cut line.
  EXPECT_LE(p.shown.size(), kShownLineBytes + 3);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the text.
  EXPECT_EQ(p.shown.rfind(g("频道"), 0), 0u);

  // A long line among short ones is cut on a whole GBK character.
  std::string mixed = "a,http://1\n";
  // Each character is two GBK bytes, so this line is twice as long as the limit for a shown line.
  for (std::size_t i = 0; i < kShownLineBytes; ++i) mixed += g("台");
  mixed += "\nb,http://2\n";
  p = previewImportText(mixed, TextEncodingChoice::Ansi);
  EXPECT_FALSE(p.whole);
  const std::string cut = p.shown.substr(11, p.shown.find('\n', 11) - 11);
  // The exact size holds because the limit is even: whole two-byte characters fill it completely.
  // With an odd limit the cut would have to fall one byte earlier.
  EXPECT_EQ(cut.size(), kShownLineBytes + 3);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  // The last line is also 11 bytes. Cutting a long line must not drop the lines after it.
  EXPECT_EQ(p.shown.substr(p.shown.size() - 11), "b,http://2\n");

  // A file above the editable size shows its start, in any reading.
  std::string many;
  while (many.size() <= kEditableTextBytes) many += "n,http://s.example/x\r\n";
  // The size limit has to hold for the shown text in each reading, even where the reading does not
  // suit the bytes, as when ASCII is taken as UTF-16.
  for (TextEncodingChoice c : {TextEncodingChoice::Ansi, TextEncodingChoice::Utf8, TextEncodingChoice::Unicode}) {
    p = previewImportText(many, c);
    EXPECT_FALSE(p.whole);
    EXPECT_LE(p.shown.size(), kEditableTextBytes);
  }
}

// The reading a list file opens in: the mark first, then valid UTF-8 that
// holds more than ASCII, else ANSI.
TEST(ListFile, TheFirstReadingFollowsTheBytes) {
  struct Case {
    const char* label;
    std::string bytes;
    TextEncodingChoice reading;
  };
  const std::string chinese = "频道,http://a/1\n";
  // The UTF-16 samples give their length, 6, because a plain literal would end at its first NUL.
  // Literals are split after a mark where the next letter, such as "a", would otherwise be read as
  // part of the hex escape. The cut sample keeps 4 bytes: one whole three-byte character and the
  // first byte of the next, which makes it invalid UTF-8.
  const Case cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF" + chinese, TextEncodingChoice::Utf8},
      {"UTF-8 mark, ASCII after it", "\xEF\xBB\xBF" "a,http://x\n", TextEncodingChoice::Utf8},
      {"UTF-16LE mark", std::string("\xFF\xFE" "a\0,\0", 6), TextEncodingChoice::Unicode},
      {"UTF-16BE mark: no choice reads it", std::string("\xFE\xFF\0a\0,", 6), TextEncodingChoice::Ansi},
      {"valid UTF-8 without a mark", chinese, TextEncodingChoice::Utf8},
      {"valid UTF-8, one accented letter", "Caf\xC3\xA9,http://x\n", TextEncodingChoice::Utf8},
      {"GBK", g(chinese.c_str()), TextEncodingChoice::Ansi},
      {"GBK that starts like UTF-8", g("中国,http://x\n"), TextEncodingChoice::Ansi},
      {"UTF-8 cut in a character", chinese.substr(0, 4), TextEncodingChoice::Ansi},
      {"pure ASCII", "CCTV1,http://a/1\n", TextEncodingChoice::Ansi},
      {"empty", "", TextEncodingChoice::Ansi},
  };
  for (const Case& c : cases) EXPECT_EQ(firstReadingOfListFile(c.bytes), c.reading) << c.label;
}

}  // namespace
}  // namespace tivora
