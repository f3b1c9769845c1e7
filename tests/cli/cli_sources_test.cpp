// Runs the real tivora-cli on text files written here and compares its output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "common/gbk.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/not_list_files.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the child gets the test's own environment.
extern char** environ;

namespace tivora {
namespace {

using test::TempDir;

// Outcome of one run. The status stays -1 when the program could not be started or did not exit by
// itself, a value no exit code can have.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the bytes unchanged, so line ends and zero bytes can be compared exactly. A file that
// cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the program is started on the file. Binary mode keeps CR and LF as given.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sends the child's output to two files in the test's folder and reads them after it has ended.
// Unlike pipes, files need no reading while the child runs, so long output cannot block it. The
// folder must outlive the call, and its names "stdout" and "stderr" are taken.
RunResult runCli(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TIVORA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into the strings of argv, so argv must not change from here until the spawn.
  // The closing null pointer marks the end of the list for the child.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const std::string outPath = dir.file("stdout");
  const std::string errPath = dir.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are opened in the child only; the test's own output is untouched. O_TRUNC
  // matters when a test runs the program twice in one folder: the second result must not keep the
  // tail of a longer first one.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  RunResult r;
  pid_t pid = 0;
  // posix_spawn returns its error number directly, with 0 for success, and takes the path as it is
  // without searching PATH.
  const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << TIVORA_CLI;
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code; -1 makes a crash differ from both 0 and 2.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// Writes each UTF-16 unit low byte first and adds no byte order mark; the cases put FF FE in front
// where they want one. The comma U+002C becomes 2C 00, and 央, U+592E, becomes 2E 59.
std::string le16(const std::string& utf8) {
  std::string out;
  for (char16_t u : utf16FromUtf8(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The same units with the high byte first: the comma becomes 00 2C and 央 becomes 59 2E.
std::string be16(const std::string& utf8) {
  std::string out;
  for (char16_t u : utf16FromUtf8(utf8)) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

// Expects text with bare LF endings; a CR already there would be doubled. "a\nb\n" becomes
// "a\r\nb\r\n".
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One list with the kinds of lines found in the wild; LF endings.
const std::string kList =
    "央视频道,#genre#\n"
    "CCTV-1 综合,http://example.com/cctv1.m3u8\n"
    "CCTV-2,,https://example.com/live/2.m3u8\n"
    "1,凤凰,卫视,rtmp://live.example.com/app/stream\n"
    "湖南卫视 udp://239.1.1.1:5000\n"
    "本地频道\tp2p://abc123\n"
    "测试,rtsp://10.0.0.1/ch1 \n"
    "rtmp://no-name/here\n"
    "#注释 没有地址\n"
    "\n"
    "欧洲€台,http://a.example/x?u=rtmp://b\n"
    "\x1a"
    "后面,http://after/ctrl-z\n";

const std::string kExpected =
    "CCTV-1 综合\thttp://example.com/cctv1.m3u8\t央视频道\n"
    "CCTV-2\thttps://example.com/live/2.m3u8\t央视频道\n"
    "1凤凰卫视\trtmp://live.example.com/app/stream\t央视频道\n"
    "湖南卫视 \tudp://239.1.1.1:5000\t央视频道\n"
    "本地频道\t\tp2p://abc123\t央视频道\n"
    "测试\trtsp://10.0.0.1/ch1 \t央视频道\n"
    "欧洲€台\thttp://a.example/x?u=rtmp://b\t央视频道\n";

// The same list is stored in different encodings and line endings, and each must print exactly
// kExpected. This shows that decoding is finished before lines are split, and that neither a mark
// nor a CR leaks into a name or an address.
TEST(CliSourcesTest, EveryEncodingGivesTheSamePairs) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"GBK, CRLF, default encoding", gbkFromUtf8(withCrLf(kList)), {}},
      {"GBK, LF, named", gbkFromUtf8(kList), {"--encoding", "ANSI"}},
      {"UTF-8 with mark, CRLF", "\xEF\xBB\xBF" + withCrLf(kList), {"--encoding", "UTF-8"}},
      {"UTF-8 without mark, LF", kList, {"--encoding=UTF-8"}},
      {"UTF-16LE with mark, CRLF", "\xFF\xFE" + le16(withCrLf(kList)), {"--encoding", "Unicode"}},
      {"UTF-16LE without mark, LF", le16(kList), {"--encoding", "Unicode"}},
      // Without --encoding UTF-16 is found by its mark or its zero bytes.
      {"UTF-16LE with mark, found", "\xFF\xFE" + le16(withCrLf(kList)), {}},
      {"UTF-16LE without mark, found", le16(kList), {}},
      {"UTF-16BE without mark, found", be16(withCrLf(kList)), {}},
      {"UTF-16BE with mark, found", "\xFE\xFF" + be16(kList), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps the list and the captured output of one run out of the
    // next.
    TempDir dir;
    writeFile(dir.file("list.txt"), c.bytes);
    std::vector<std::string> args = {"sources", dir.file("list.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runCli(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExpected);
    EXPECT_EQ(r.err, "");
  }
}

// The first entry has no text after its comma, so its name comes from tvg-name. The second address
// has no #EXTINF line and is dropped. The comma inside the quoted group-title "a,b" must not be
// taken for the one before the name.
TEST(CliSourcesTest, APlaylistGivesItsNamedEntries) {
  TempDir dir;
  writeFile(dir.file("list.m3u8"), gbkFromUtf8("#EXTM3U\r\n#EXTINF:-1 tvg-name=\"湖南卫视\",\r\nhttp://h/1\r\n"
                                               "http://nameless/2\r\n#EXTINF:-1 group-title=\"a,b\",CCTV-1 综合\r\nhttp://h/3\r\n"));
  RunResult r = runCli(dir, {"sources", dir.file("list.m3u8")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "湖南卫视\thttp://h/1\t\nCCTV-1 综合\thttp://h/3\ta,b\n");
  // The bytes are GBK, so naming UTF-8 must end in an error that mentions the option, not in
  // garbled names.
  r = runCli(dir, {"sources", dir.file("list.m3u8"), "--encoding", "UTF-8"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--encoding"), std::string::npos) << r.err;
}

// --headers adds two columns, user agent and referer, left empty but still separated by tabs. A's
// option line serves both addresses joined by "#". B's come after "|" and are percent-decoded,
// K%2F2 to K/2. C's come from JSON. D has none, which shows that headers do not carry over to the
// next entry.
TEST(CliSourcesTest, WithHeadersEachSourceShowsItsUserAgentAndReferer) {
  TempDir dir;
  writeFile(dir.file("list.m3u"),
            "#EXTM3U\n#EXTGRP:G\n#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=X/1 (y)\nhttp://h/a#http://h/b\n"
            "#EXTINF:-1,B\nhttp://h/c|User-Agent=K%2F2&Referer=http://r/\n"
            "#EXTINF:-1,C\n#EXTHTTP:{\"Referer\":\"http://j/\"}\nhttp://h/d\n#EXTINF:-1,D\nhttp://h/e\n");
  RunResult r = runCli(dir, {"sources", dir.file("list.m3u"), "--headers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "A\thttp://h/a\tG\tX/1 (y)\t\nA\thttp://h/b\tG\tX/1 (y)\t\nB\thttp://h/c\t\tK/2\thttp://r/\n"
            "C\thttp://h/d\t\t\thttp://j/\nD\thttp://h/e\t\t\t\n");
}

// A "#" splits only where a known scheme follows, so "#t=1" stays with its address, and the label
// "$线路1" is printed as stored. The source before the first #genre# line has an empty group.
TEST(CliSourcesTest, JoinedAddressesGiveOneLineEachInTheirGroup) {
  TempDir dir;
  writeFile(dir.file("list.txt"), gbkFromUtf8("无分组,http://0/a\r\n卫视,#genre#\r\n"
                                              "湖南卫视,http://a/1$线路1#rtmp://b/2#http://c/3#t=1\r\n"));
  const RunResult r = runCli(dir, {"sources", dir.file("list.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "无分组\thttp://0/a\t\n湖南卫视\thttp://a/1$线路1\t卫视\n湖南卫视\trtmp://b/2\t卫视\n"
            "湖南卫视\thttp://c/3#t=1\t卫视\n");
}

// Finding nothing is not an error: the exit code is 0 and stdout is empty. The reason given on
// stderr is the subject of the next test.
TEST(CliSourcesTest, TextsWithoutSourcesGiveNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* encoding;
  };
  const Case cases[] = {
      {"empty file", "", "ANSI"},
      {"only genre, comment and blank lines", "央视,#genre#\r\n\r\n# x\r\n", "UTF-8"},
      {"UTF-16 read as ANSI stops at the first zero byte", "\xFF\xFE" + le16(kList), "ANSI"},
      {"Ctrl-Z first", "\x1a" + kList, "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("list.tv"), c.bytes);
    const RunResult r = runCli(dir, {"sources", dir.file("list.tv"), "--encoding", c.encoding});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliSourcesTest, AListThatGivesNothingSaysSoAndWhy) {
  struct Case {
    std::string bytes;
    std::vector<std::string> options;
    const char* says;  // on stderr
  };
  // The offsets follow from the list's start: 央视频道 fills bytes 0 to 7 and the comma is 2C 00, so
  // the first zero byte is at 9. The two bytes of the mark move it to 11.
  const Case cases[] = {
      {le16(kList), {"--encoding", "ANSI"}, "read as ANSI it ends at the zero byte at offset 9 (it looks like UTF-16"},
      {"\xFF\xFE" + le16(kList), {"--encoding", "UTF-8"}, "read as UTF-8 it ends at the zero byte at offset 11"},
      {"央视,#genre#\r\n# x\r\n", {}, "no line holds a name and an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    writeFile(dir.file("list.txt"), c.bytes);
    std::vector<std::string> args = {"sources", dir.file("list.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runCli(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tivora-cli sources: no sources read from " + dir.file("list.txt")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CliSourcesTest, OptionMayComeFirst) {
  TempDir dir;
  // The literal is split because a hex escape takes all hex digits that follow; joined, the "A"
  // would become part of \xBF.
  writeFile(dir.file("a.txt"), "\xEF\xBB\xBF" "A,udp://x\n");
  const RunResult r = runCli(dir, {"sources", "--encoding", "UTF-8", dir.file("a.txt")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A\tudp://x\t\n");
}

// Wrong use and unreadable files share exit code 2 and an empty stdout. The option rows name a
// file that exists and is readable, so only the option, or the second file name, can be the cause
// of the failure.
TEST(CliSourcesTest, BadUseAndUnreadableFilesFailWithAMessage) {
  TempDir dir;
  writeFile(dir.file("ok.txt"), "A,http://x\n");
  const std::string ok = dir.file("ok.txt");
  const std::vector<std::string> cases[] = {
      {"sources"},
      {"sources", dir.file("missing.txt")},
      {"sources", dir.path()},
      {"sources", ok, "--encoding", "utf8"},
      {"sources", ok, "--encoding"},
      {"sources", ok, "--encoding="},
      {"sources", ok, "--verbose"},
      {"sources", ok, ok},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = runCli(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tivora-cli sources:"), std::string::npos) << r.err;
  }
}

TEST(CliSourcesTest, HelpListsTheCommand) {
  TempDir dir;
  const RunResult r = runCli(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("sources FILE [--encoding ANSI|UTF-8|Unicode]"), std::string::npos);
}

// Files that are no list files come back at once with a reason, never
// waiting for a writer or reading endless bytes.
TEST(CliSourcesTest, FilesThatAreNoListFilesAreRefusedAtOnce) {
  TempDir dir;
  testsupport::NotListFiles files;
  // The size is one byte past the limit: 256 << 20 is 268435456, so the large file is asked for
  // with 268435457 bytes. The macro is needed because a fatal failure inside the helper only
  // leaves the helper; the test would go on with files that were never made.
  ASSERT_NO_FATAL_FAILURE(testsupport::makeNotListFiles(dir.path(), (256ll << 20) + 1, &files));
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {files.fifo, "not a regular file"},
      {files.zero, "not a regular file"},
      {files.folder, "not a regular file"},
      {files.huge, "larger than the 256 MB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r = runCli(dir, {"sources", c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tivora
