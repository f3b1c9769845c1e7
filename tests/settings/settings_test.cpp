/*
 * Checks how settings travel between the Settings struct and the GBK text of pz.ini.
 * settingsFromText and settingsText convert in memory, readSettingsFile and writeSettingsFile add
 * the file, and loadSettings and saveSettings work on the current copy in a bound store. Reading
 * is lenient and answers bad values with a default or a bound; writing merges into the existing
 * text and leaves the old file untouched when it fails. Where a failure needs a resource limit or
 * another user, the save runs in a forked child so the test process keeps its own state. The
 * conversion between milliseconds and seconds text is tested separately.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_io.h"
#include "common/gbk.h"
#include "common/program_dir.h"
#include "common/token_hash.h"
#include "settings/wait_seconds.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

using test::TempDir;

// The settings file is GBK while literals here are UTF-8, so Chinese section names, keys and
// expected file text have to pass through this before they are compared with bytes.
std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// The temporary stream is destroyed at the end of the statement, so the file is closed before the
// caller reads it or changes its mode. Binary mode keeps line endings as given.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A failed read marks the test as failed but does not stop it.
std::string fileText(const std::string& path) {
  std::string bytes;
  EXPECT_EQ(readWholeFile(path, bytes), FileReadResult::Read) << path;
  return bytes;
}

// Sorted because directory iteration has no defined order. Tests compare the result with
// {"pz.ini"} to show that a save leaves no temporary file behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Compares field by field so that a failure names the field. Fields not listed, such as
// parallelChecks, loadListAtStart and showRunSummary, are not covered by the round-trip checks and
// have tests of their own. A new field has to be added here for those checks to notice it.
void expectSame(const Settings& a, const Settings& b) {
  EXPECT_EQ(a.guideAddress, b.guideAddress);
  EXPECT_EQ(a.checkSize, b.checkSize);
  EXPECT_EQ(a.checkDelay, b.checkDelay);
  EXPECT_EQ(a.checkWaitMs, b.checkWaitMs);
  EXPECT_EQ(a.sizeWaitMs, b.sizeWaitMs);
  EXPECT_EQ(a.defaultColor, b.defaultColor);
  EXPECT_EQ(a.checkingColor, b.checkingColor);
  EXPECT_EQ(a.validColor, b.validColor);
  EXPECT_EQ(a.timeoutColor, b.timeoutColor);
  EXPECT_EQ(a.invalidColor, b.invalidColor);
  EXPECT_EQ(a.exportSeparator, b.exportSeparator);
  EXPECT_EQ(a.exportSuffix, b.exportSuffix);
  EXPECT_EQ(a.playerType, b.playerType);
  EXPECT_EQ(a.playerPath, b.playerPath);
  EXPECT_EQ(a.allowSeveralPlayers, b.allowSeveralPlayers);
  EXPECT_EQ(a.historyKeep, b.historyKeep);
  EXPECT_EQ(a.deadChecks, b.deadChecks);
  EXPECT_EQ(a.bestPerName, b.bestPerName);
  EXPECT_EQ(a.recheckCount, b.recheckCount);
  EXPECT_EQ(a.exportBestFirst, b.exportBestFirst);
  EXPECT_EQ(a.exportPerName, b.exportPerName);
  EXPECT_EQ(a.shareList, b.shareList);
  EXPECT_EQ(a.shareAddress, b.shareAddress);
  EXPECT_EQ(a.sharePort, b.sharePort);
  EXPECT_EQ(a.fetchDeadlineSeconds, b.fetchDeadlineSeconds);
  EXPECT_EQ(a.checkUserAgent, b.checkUserAgent);
}

// Begins with a plain Settings, not with defaultSettings(), so fields left alone keep the struct's
// initial values: showRunSummary and loadListAtStart are 0 here, although both default to 1. The
// numbers set below lie within their ranges, so a save writes them unchanged.
Settings changedSettings() {
  Settings s;
  s.checkSize = 1;
  s.checkDelay = 1;
  s.checkWaitMs = 1500;
  s.sizeWaitMs = 2500;
  s.defaultColor = 255;
  s.checkingColor = 1;
  s.validColor = 65280;
  s.timeoutColor = 16777215;
  s.invalidColor = 42;
  // A lone space would be lost to trimming on reading, so the file has to hold it in quotes.
  s.exportSeparator = " ";
  s.exportSuffix = "tv";
  s.playerType = static_cast<long long>(PlayerType::CustomPath);
  // Combines non-ASCII text with quotes in the middle of a value, which are written as they stand.
  s.playerPath = g("/opt/播放器/mpv {--fs \"$直播地址\"}");
  s.allowSeveralPlayers = 1;
  s.historyKeep = 12;
  s.deadChecks = 2;
  s.bestPerName = 5;
  s.exportBestFirst = 1;
  s.exportPerName = 2;
  s.shareList = 1;
  s.shareAddress = "::1";
  s.sharePort = 9000;
  s.fetchDeadlineSeconds = 120;
  s.checkUserAgent = "Tivora-Test/1.0 (X11)";
  s.maintenanceOn = 1;
  s.maintenanceUpdateMinutes = 30;
  s.maintenanceCheckMinutes = 120;
  s.maintenanceCheckRange = static_cast<int>(MaintenanceRange::InvalidRows);
  s.maintenancePrune = 1;
  s.recheckCount = 2;
  return s;
}

// The exact text that changedSettings() gives when no file exists, in UTF-8. The order of sections
// and keys is part of the expectation, and the two must be changed together. The blank source line
// before [定时维护] lies between string pieces and adds nothing to the text.
const char* const kFromScratch =
    "[检测设置]\n"
    "检测长度=1\n"
    "检测延迟=1\n"
    "检测等待=1500\n"
    "长宽等待=2500\n"
    "同时检测=1\n"
    "历史保留次数=12\n"
    "连续失效次数=2\n"
    "同名保留个数=5\n"
    "显示检测结果=0\n"
    "默认UA=Tivora-Test/1.0 (X11)\n"
    "复检次数=2\n"
    "检测画面=0\n"
    "[播放设置]\n"
    "是否允许多个播放器=1\n"
    "播放器类型=1\n"
    "播放器路径=/opt/播放器/mpv {--fs \"$直播地址\"}\n"
    "[界面配色]\n"
    "默认颜色=255\n"
    "检测颜色=1\n"
    "有效颜色=65280\n"
    "超时颜色=16777215\n"
    "失效颜色=42\n"
    "[导出设置]\n"
    "分割符=\" \"\n"
    "后缀=tv\n"
    "最好优先=1\n"
    "每名最多=2\n"
    "共享列表=1\n"
    "共享地址=::1\n"
    "共享端口=9000\n"
    "导出频道名=0\n"
    "共享口令=\n"
    "节目指南地址=\n"
    "[网络设置]\n"
    "下载时限=120\n"
    "[界面设置]\n"
    "启动时载入列表=0\n"

    "[定时维护]\n"
    "定时维护=1\n"
    "更新间隔=30\n"
    "检测间隔=120\n"
    "检测范围=1\n"
    "清理失效=1\n";

TEST(SettingsFileTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  TempDir dir;
  const Settings s = readSettingsFile(dir.file("pz.ini"));
  // Spelled out from a plain Settings and not taken from defaultSettings(), so that function is
  // checked against independent values as well. Fields not mentioned are expected at the struct's
  // own initial values.
  Settings expected;
  expected.checkWaitMs = 30000;
  expected.sizeWaitMs = 20000;
  expected.checkingColor = 15346453;
  expected.timeoutColor = 13643728;
  expected.invalidColor = 3672567;
  expected.exportSeparator = ",";
  expected.exportSuffix = "txt";
  expected.historyKeep = 30;
  expected.deadChecks = 3;
  expected.bestPerName = 3;
  expected.shareAddress = "127.0.0.1";
  expected.sharePort = 8080;
  expected.fetchDeadlineSeconds = 600;
  expected.recheckCount = 1;
  expectSame(s, expected);
  expectSame(defaultSettings(), expected);
  // Reading must not create the file as a side effect.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(SettingsFileTest, UnreadableFileGivesTheDefaults) {
  TempDir dir;
  // A folder under the file's name exists but cannot be read as a file, and this holds for root
  // too, whom permission bits would not stop.
  std::filesystem::create_directory(dir.file("pz.ini"));
  expectSame(readSettingsFile(dir.file("pz.ini")), defaultSettings());
}

TEST(SettingsFileTest, HandWrittenFileReadsAsWindowsWould) {
  TempDir dir;
  // Mixes CRLF endings, a comment, blanks inside the section brackets and around "=", a quoted
  // value, a key without "=" and an unknown section. None of these may keep the valid keys around
  // them from being read.
  writeFile(dir.file("pz.ini"), g("; written by hand\r\n"
                                  "  [ 检测设置 ]  \r\n"
                                  "检测长度 = 1 \r\n"
                                  "\t检测延迟=yes\r\n"
                                  "检测等待 =  12.9 seconds\r\n"
                                  "长宽等待=abc\r\n"
                                  "\r\n"
                                  "[播放设置]\r\n"
                                  "是否允许多个播放器=\r\n"
                                  "播放器类型=  1\r\n"
                                  "播放器路径 = \"/usr/bin/mpv {--fs $直播地址}\"\r\n"
                                  "[界面配色]\r\n"
                                  "默认颜色=-5\r\n"
                                  "检测颜色=255red\r\n"
                                  "超时颜色\r\n"
                                  "[导出设置]\r\n"
                                  "分割符=|\r\n"
                                  "后缀= tv \r\n"
                                  "[unknown]\r\n"
                                  "x=1\r\n"));
  const Settings s = readSettingsFile(dir.file("pz.ini"));
  EXPECT_EQ(s.checkSize, 1);
  EXPECT_EQ(s.checkDelay, 0);  // only "1" turns it on
  EXPECT_EQ(s.checkWaitMs, 1000);  // 12 ms: raised to the floor
  EXPECT_EQ(s.sizeWaitMs, 20000);  // no number: the default
  EXPECT_EQ(s.allowSeveralPlayers, 1);  // only "0" turns it off
  EXPECT_EQ(s.playerType, 1);
  // The quotes enclosing the whole value are removed, and the braces and the placeholder inside
  // stay untouched.
  EXPECT_EQ(s.playerPath, g("/usr/bin/mpv {--fs $直播地址}"));
  // Colours have no lower bound, so a negative number passes through. For "255red" below, the
  // leading digits count and the rest is dropped.
  EXPECT_EQ(s.defaultColor, -5);
  EXPECT_EQ(s.checkingColor, 255);
  EXPECT_EQ(s.validColor, 0);             // missing: default
  EXPECT_EQ(s.timeoutColor, 13643728);    // no "=": default
  EXPECT_EQ(s.exportSeparator, "|");
  EXPECT_EQ(s.exportSuffix, "tv");
}

TEST(SettingsFileTest, WaitsBelowTheirFloorAreRaisedAndGarbageTakesTheDefault) {
  // A number below 1000, even a negative one, is raised to 1000, while text without a number takes
  // the key's default. A value too large for a signed 32-bit integer is held at 2147483647.
  const struct {
    const char* value;
    long long checkWait, sizeWait;
  } cases[] = {
      {"0", 1000, 1000},         {"999", 1000, 1000},     {"1000", 1000, 1000},
      {"-30000", 1000, 1000},    {"abc", 30000, 20000},   {"", 30000, 20000},
      {"1500", 1500, 1500},      {"99999999999999", 2147483647, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The same text goes to both keys, so the two results differ only where the defaults do: "abc"
    // gives 30000 for one and 20000 for the other.
    const Settings s =
        settingsFromText(g(std::string("[检测设置]\n检测等待=") + c.value + "\n长宽等待=" + c.value + "\n"));
    EXPECT_EQ(s.checkWaitMs, c.checkWait);
    EXPECT_EQ(s.sizeWaitMs, c.sizeWait);
  }
}

TEST(SettingsFileTest, FlagRules) {
  struct Case {
    const char* value;  // nullptr: key missing
    int checkSize;
    int allowSeveral;
  };
  // The two flags follow opposite rules after trimming: checkSize is on for exactly "1",
  // allowSeveralPlayers is off for exactly "0". That is why "01" and "2" give 0 for the first and
  // 1 for the second. A missing key gives 0 for both.
  const Case cases[] = {
      {nullptr, 0, 0}, {"", 0, 1}, {"1", 1, 1}, {"0", 0, 0}, {" 0 ", 0, 0},
      {"01", 0, 1},    {"2", 0, 1}, {"true", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    TempDir dir;
    // With no value both sections exist but hold no keys, which differs from having no file.
    std::string text = "[检测设置]\n[播放设置]\n";
    if (c.value) {
      text = std::string("[检测设置]\n检测长度=") + c.value + "\n[播放设置]\n是否允许多个播放器=" +
             c.value + "\n";
    }
    writeFile(dir.file("pz.ini"), g(text));
    const Settings s = readSettingsFile(dir.file("pz.ini"));
    EXPECT_EQ(s.checkSize, c.checkSize);
    EXPECT_EQ(s.allowSeveralPlayers, c.allowSeveral);
  }
}

TEST(SettingsFileTest, ParallelChecksReadsWithinItsRangeAndIsWrittenAfterTheOtherKeys) {
  struct Read {
    const char* value;  // nullptr: key missing
    int parallel;
  };
  // The range is 1 to 64, and values outside move to the nearer end: 65 becomes 64, -3 becomes 1.
  // Trailing text is ignored, so "4x" reads as 4.
  const Read reads[] = {{nullptr, 1}, {"8", 8}, {"16", 16}, {"64", 64}, {"65", 64}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"4x", 4}};
  for (const Read& c : reads) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    std::string text = "[检测设置]\n";
    if (c.value) text += std::string("同时检测=") + c.value + "\n";
    EXPECT_EQ(settingsFromText(g(text)).parallelChecks, c.parallel);
  }
  Settings eight = changedSettings();
  eight.parallelChecks = 8;
  std::string expected = kFromScratch;
  // Changes one line of the full text, so the comparison also shows that the key keeps its place.
  // If the line were missing from kFromScratch, find would return npos and replace would throw.
  expected.replace(expected.find("同时检测=1"), std::string("同时检测=1").size(), "同时检测=8");
  EXPECT_EQ(settingsText(eight, ""), g(expected));
  // Out of range in memory: written as the nearer end.
  Settings many = eight;
  many.parallelChecks = 100;
  std::string most = expected;
  most.replace(most.find("同时检测=8"), std::string("同时检测=8").size(), "同时检测=64");
  // The second argument is the existing file text. The old line with 8 is rewritten in place with
  // 64 and no second line is added.
  EXPECT_EQ(settingsText(many, g(expected)), g(most));
}

TEST(SettingsFileTest, HistoryCountsReadWithinTheirRange) {
  struct Read {
    const char* value;  // nullptr: key missing
    int keep, dead, best;
  };
  // A missing key takes its own default, 30, 3 and 3, but "abc" gives 1, the same as "0". Unlike
  // the waiting times, these counts do not fall back to the default for text without a number;
  // they end at the lower bound. 5000 is cut to 1000.
  const Read reads[] = {{nullptr, 30, 3, 3}, {"7", 7, 7, 7}, {"0", 1, 1, 1}, {"abc", 1, 1, 1}, {"5000", 1000, 1000, 1000}};
  for (const Read& c : reads) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    std::string text = "[检测设置]\n";
    if (c.value) {
      // The three keys get the same value, which shows that they share the range 1 to 1000.
      for (const char* key : {"历史保留次数=", "连续失效次数=", "同名保留个数="}) text += std::string(key) + c.value + "\n";
    }
    const Settings s = settingsFromText(g(text));
    EXPECT_EQ(s.historyKeep, c.keep);
    EXPECT_EQ(s.deadChecks, c.dead);
    EXPECT_EQ(s.bestPerName, c.best);
  }
}

TEST(SettingsFileTest, ShareKeysReadBackOrTakeTheirDefaults) {
  struct Case {
    const char* list;  // nullptr: key missing
    const char* address;
    const char* port;
    int shareList;
    const char* shareAddress;
    int sharePort;
  };
  // The port is not moved to the nearer bound: unless the whole trimmed value is a number from 1
  // to 65535, the default 8080 applies, so "65536", "-80" and "80x" all give 8080. The list is
  // shared for exactly "1"; "yes" and "2" leave it off.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 0, "127.0.0.1", 8080},
      {"1", "0.0.0.0", "8181", 1, "0.0.0.0", 8181},
      {"yes", "", "abc", 0, "127.0.0.1", 8080},
      {"2", " ::1 ", " 65535 ", 0, "::1", 65535},
      {"0", "192.168.1.9", "0", 0, "192.168.1.9", 8080},
      {"1", "127.0.0.1", "65536", 1, "127.0.0.1", 8080},
      {"1", "127.0.0.1", "-80", 1, "127.0.0.1", 8080},
      {"1", "127.0.0.1", "80x", 1, "127.0.0.1", 8080},
      {"1", "127.0.0.1", "1", 1, "127.0.0.1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list ? c.list : "(missing)") + " " + (c.port ? c.port : "(missing)"));
    std::string text = "[导出设置]\n";
    if (c.list) text += std::string("共享列表=") + c.list + "\n";
    if (c.address) text += std::string("共享地址=") + c.address + "\n";
    if (c.port) text += std::string("共享端口=") + c.port + "\n";
    const Settings s = settingsFromText(g(text));
    EXPECT_EQ(s.shareList, c.shareList);
    EXPECT_EQ(s.shareAddress, c.shareAddress);
    EXPECT_EQ(s.sharePort, c.sharePort);
    // Whatever was read, with defaults already filled in, has to survive being written and read
    // again.
    expectSame(settingsFromText(settingsText(s, "")), s);
  }
  // A port out of range in memory is written as the default.
  Settings wide = changedSettings();
  // Differs from parallelChecks, where a number out of range in memory is written as the nearer
  // end: 70000 becomes 8080, not 65535.
  wide.sharePort = 70000;
  EXPECT_EQ(settingsFromText(settingsText(wide, "")).sharePort, 8080);
}

TEST(SettingsFileTest, TheDownloadDeadlineReadsBackWithinItsRange) {
  struct Case {
    const char* text;  // nullptr: key missing
    long long seconds;
  };
  // Seconds are kept within 1 to 86400, one day. Numbers outside go to the nearer bound, so -5
  // becomes 1 and 999999 becomes 86400, while "abc" takes the default of 600.
  const Case cases[] = {
      {nullptr, 600}, {"30", 30}, {" 90 ", 90}, {"0", 1}, {"-5", 1}, {"999999", 86400}, {"abc", 600}, {"", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    std::string text = "[网络设置]\n";
    if (c.text) text += std::string("下载时限=") + c.text + "\n";
    const Settings s = settingsFromText(g(text));
    EXPECT_EQ(s.fetchDeadlineSeconds, c.seconds);
    expectSame(settingsFromText(settingsText(s, "")), s);
  }
}

TEST(SettingsFileTest, TheGuideAddressReadsBackTrimmedAndIsEmptyWhenMissing) {
  EXPECT_EQ(settingsFromText(g("[导出设置]\n")).guideAddress, "");
  // The blanks on both sides of the address belong to the file's layout and are dropped.
  const Settings s = settingsFromText(g("[导出设置]\n节目指南地址= http://epg.example/e.xml.gz \n"));
  EXPECT_EQ(s.guideAddress, "http://epg.example/e.xml.gz");
  EXPECT_EQ(settingsFromText(settingsText(s, "")).guideAddress, s.guideAddress);
  EXPECT_NE(settingsText(s, "").find(g("[导出设置]")), std::string::npos);
}

TEST(SettingsFileTest, TheListIsLoadedAtStartUnlessTheFileSaysZero) {
  EXPECT_EQ(defaultSettings().loadListAtStart, 1);
  EXPECT_EQ(settingsFromText("").loadListAtStart, 1);
  // Exactly "0" switches loading off. "00" is a different text and leaves it on, so the value is
  // not compared as a number.
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"", 1}, {"yes", 1}, {"00", 1}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(settingsFromText(g(std::string("[界面设置]\n启动时载入列表=") + value + "\n")).loadListAtStart, expected);
  }
  // The key goes in a section of its own, after the four the file always had.
  Settings off = defaultSettings();
  off.loadListAtStart = 0;
  const std::string text = settingsText(off, "");
  EXPECT_NE(text.find(g("[导出设置]")), std::string::npos);
  EXPECT_GT(text.find(g("[界面设置]\n启动时载入列表=0\n")), text.find(g("[导出设置]")));
  // This also catches a key that was not written: find would then return npos, which still passes
  // the greater-than check above, but reading the text would give the default 1.
  EXPECT_EQ(settingsFromText(text).loadListAtStart, 0);
}

TEST(SettingsFileTest, SaveFromScratchGivesTheFourSectionsInOrder) {
  TempDir dir;
  ASSERT_TRUE(writeSettingsFile(changedSettings(), dir.file("pz.ini")));
  // Compared byte for byte, so order, quoting and line endings count as well as the values.
  EXPECT_EQ(fileText(dir.file("pz.ini")), g(kFromScratch));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pz.ini"});
}

TEST(SettingsFileTest, SaveThenLoadGivesTheSameSettings) {
  // These variants use separators that trimming or quote removal could destroy, a tab here and a
  // lone double quote below. They come back intact only if writing and reading agree on the
  // quoting.
  Settings odd = changedSettings();
  odd.exportSeparator = "\t";
  odd.playerPath = "";
  Settings quoted = changedSettings();
  quoted.exportSeparator = "\"";
  quoted.exportSuffix = "csv";
  for (const Settings& s : {changedSettings(), defaultSettings(), odd, quoted}) {
    TempDir dir;
    ASSERT_TRUE(writeSettingsFile(s, dir.file("pz.ini")));
    expectSame(readSettingsFile(dir.file("pz.ini")), s);
  }
}

TEST(SettingsFileTest, SaveIntoAnExistingFileKeepsItsOtherLines) {
  TempDir dir;
  // Sections stand in another order than a fresh file would have, with a foreign key, a foreign
  // section, comments and CRLF endings, so the merge has something to preserve in each respect.
  const std::string before = g(
      "; my settings\r\n"
      "[导出设置]\r\n"
      "后缀 = tv\r\n"
      "extra=keep me\r\n"
      "\r\n"
      "[其他]\r\n"
      "; a comment\r\n"
      "foo = bar\r\n"
      "\r\n"
      "[检测设置]\r\n"
      "检测等待=5000\r\n");
  writeFile(dir.file("pz.ini"), before);
  ASSERT_TRUE(writeSettingsFile(changedSettings(), dir.file("pz.ini")));
  // Existing keys are rewritten where they stand, so "后缀 = tv" becomes "后缀=tv" and 检测等待 stays
  // first in its section. Missing keys follow the last line of their section, ahead of the blank
  // line that separates it from the next. Missing sections go to the end of the file. Foreign
  // lines such as "foo = bar" keep even their spacing, and added lines take over the CRLF endings.
  const std::string expected = g(
      "; my settings\r\n"
      "[导出设置]\r\n"
      "后缀=tv\r\n"
      "extra=keep me\r\n"
      "分割符=\" \"\r\n"
      "最好优先=1\r\n"
      "每名最多=2\r\n"
      "共享列表=1\r\n"
      "共享地址=::1\r\n"
      "共享端口=9000\r\n"
      "导出频道名=0\r\n"
      "共享口令=\r\n"
      "节目指南地址=\r\n"
      "\r\n"
      "[其他]\r\n"
      "; a comment\r\n"
      "foo = bar\r\n"
      "\r\n"
      "[检测设置]\r\n"
      "检测等待=1500\r\n"
      "检测长度=1\r\n"
      "检测延迟=1\r\n"
      "长宽等待=2500\r\n"
      "同时检测=1\r\n"
      "历史保留次数=12\r\n"
      "连续失效次数=2\r\n"
      "同名保留个数=5\r\n"
      "显示检测结果=0\r\n"
      "默认UA=Tivora-Test/1.0 (X11)\r\n"
      "复检次数=2\r\n"
      "检测画面=0\r\n"
      "[播放设置]\r\n"
      "是否允许多个播放器=1\r\n"
      "播放器类型=1\r\n"
      "播放器路径=/opt/播放器/mpv {--fs \"$直播地址\"}\r\n"
      "[界面配色]\r\n"
      "默认颜色=255\r\n"
      "检测颜色=1\r\n"
      "有效颜色=65280\r\n"
      "超时颜色=16777215\r\n"
      "失效颜色=42\r\n"
      "[网络设置]\r\n"
      "下载时限=120\r\n"
      "[界面设置]\r\n"
      "启动时载入列表=0\r\n"

      "[定时维护]\r\n"
      "定时维护=1\r\n"
      "更新间隔=30\r\n"
      "检测间隔=120\r\n"
      "检测范围=1\r\n"
      "清理失效=1\r\n");
  EXPECT_EQ(fileText(dir.file("pz.ini")), expected);
}

TEST(SettingsFileTest, AFileWithAShareTokenIsKeptToItsOwner) {
  TempDir dir;
  writeFile(dir.file("pz.ini"), "");
  // The file starts out readable by everyone, so the 0600 found later has to come from the save.
  // Without a token the old mode is kept, as SaveKeepsThePermissionsOfTheOldFile checks.
  ASSERT_EQ(chmod(dir.file("pz.ini").c_str(), 0644), 0);
  Settings s = changedSettings();
  s.shareToken = "tok-1";
  ASSERT_TRUE(writeSettingsFile(s, dir.file("pz.ini")));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("pz.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Kept as its salted hash, never in the clear.
  const std::string stored = readSettingsFile(dir.file("pz.ini")).shareToken;
  EXPECT_TRUE(looksLikeTokenHash(stored)) << stored;
  // The salt makes the stored text unpredictable, so the test verifies the token against the hash
  // and cannot compare with a fixed string.
  EXPECT_TRUE(tokenMatchesHash("tok-1", stored));
  EXPECT_EQ(fileText(dir.file("pz.ini")).find("tok-1"), std::string::npos);
  // Written again, the hash stays as it is.
  ASSERT_TRUE(writeSettingsFile(readSettingsFile(dir.file("pz.ini")), dir.file("pz.ini")));
  // A value that is already a hash has to be recognised on saving. Hashing it a second time would
  // give a text that the original token no longer matches.
  EXPECT_EQ(readSettingsFile(dir.file("pz.ini")).shareToken, stored);
  // Out-of-range intervals and ranges read back within their bounds.
  writeFile(dir.file("pz.ini"), g("[定时维护]\n定时维护=1\n更新间隔=0\n检测间隔=999999\n检测范围=7\n"));
  const Settings read = readSettingsFile(dir.file("pz.ini"));
  EXPECT_EQ(read.maintenanceOn, 1);
  // The intervals move to the nearer bound, 0 up to the minimum and 999999 down to the maximum.
  // The unknown range 7 falls back to 0 instead.
  EXPECT_EQ(read.maintenanceUpdateMinutes, kMinMaintenanceMinutes);
  EXPECT_EQ(read.maintenanceCheckMinutes, kMaxMaintenanceMinutes);
  EXPECT_EQ(read.maintenanceCheckRange, 0);
}

TEST(SettingsFileTest, SaveKeepsThePermissionsOfTheOldFile) {
  TempDir dir;
  writeFile(dir.file("pz.ini"), "");
  // 0640 is neither the 0644 that a new file commonly gets nor the 0600 used with a token, so
  // finding it again shows that it was taken from the old file.
  ASSERT_EQ(chmod(dir.file("pz.ini").c_str(), 0640), 0);
  ASSERT_TRUE(writeSettingsFile(changedSettings(), dir.file("pz.ini")));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("pz.ini").c_str(), &st), 0);
  // The mask includes the set-ID and sticky bits, so none of those may appear either.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SettingsFileTest, FailedSaveReportsFalseAndLeavesNothingBehind) {
  TempDir dir;
  std::string error;
  // A missing parent folder is not created; the save fails and the test folder stays empty.
  EXPECT_FALSE(writeSettingsFile(changedSettings(), dir.file("missing/pz.ini"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(entries(dir.path()).empty());

  // With a folder in the file's place the save cannot put its result there. The listing below
  // shows that no temporary file remains beside it.
  std::filesystem::create_directory(dir.file("pz.ini"));
  EXPECT_FALSE(writeSettingsFile(changedSettings(), dir.file("pz.ini")));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pz.ini"});
}

TEST(SettingsFileTest, FailedWriteLeavesTheOldFileAsItWas) {
  TempDir dir;
  const std::string old = g("[导出设置]\n后缀=tv\n; keep\n");
  writeFile(dir.file("pz.ini"), old);
  // A file size limit makes the write of the new file fail, even for root.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ would kill the child at the limit. When it is ignored, the write itself
    // fails with an error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the calling process, which is why the save runs in a child; the test
    // process could otherwise no longer write longer files.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    Settings s = changedSettings();
    // Makes the text far longer than the 64 bytes allowed.
    s.playerPath = std::string(4096, 'p');
    // The exit code is 0 when the save reports failure, which is the wanted result. _exit skips
    // the exit handlers and stream buffers inherited from the test process, so its output is not
    // written twice.
    _exit(writeSettingsFile(s, dir.file("pz.ini")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have reported failure";
  // The old text is complete, so the new content was not written over it in place.
  EXPECT_EQ(fileText(dir.file("pz.ini")), old);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pz.ini"});
}

TEST(SettingsFileTest, UnwritableDirectoryFailsTheSave) {
  TempDir dir;
  const std::string old = g("[导出设置]\n后缀=tv\n");
  writeFile(dir.file("pz.ini"), old);
  ASSERT_EQ(chmod(dir.file("pz.ini").c_str(), 0644), 0);
  // Just the folder is closed to writing. Its owner could still write to the file itself, so a
  // save that overwrote the file in place would succeed and be noticed here.
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  // Root writes anywhere, so the save runs as an ordinary user in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 3 marks a failed change of user, so it is not mistaken for a save that went
    // through, which gives 1.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    _exit(writeSettingsFile(changedSettings(), dir.file("pz.ini")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have reported failure";
  // The folder needs its write permission back before its contents can be deleted.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(fileText(dir.file("pz.ini")), old);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pz.ini"});
}

TEST(SettingsFileTest, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  const std::string old = g("[导出设置]\n后缀=tv\n");
  writeFile(dir.file("pz.ini"), old);
  // Renaming a new file over this one would need write access to the folder alone, which is
  // granted here. The refusal therefore has to come from a check of the file itself.
  ASSERT_EQ(chmod(dir.file("pz.ini").c_str(), 0444), 0);
  std::string error;
  EXPECT_FALSE(writeSettingsFile(changedSettings(), dir.file("pz.ini"), &error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  EXPECT_EQ(fileText(dir.file("pz.ini")), old);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"pz.ini"});
}

TEST(SettingsFileTest, SavingGoesToTheLoadedFileAndTheNewSettingsHoldEvenWhenItFails) {
  TempDir dir;
  // The store lives on this test's stack, so it is bound before the first load and unbound at the
  // end, before it goes out of scope.
  SettingsStore store;
  bindSettingsStore(&store);
  writeFile(dir.file("pz.ini"), g("[导出设置]\n后缀=tv\n"));
  loadSettings(dir.file("pz.ini"));
  EXPECT_EQ(currentSettings()->exportSuffix, "tv");

  Settings next = changedSettings();
  // saveSettings takes no path: it writes to the file that loadSettings was given.
  ASSERT_TRUE(saveSettings(next));
  expectSame(readSettingsFile(dir.file("pz.ini")), next);

  ASSERT_EQ(chmod(dir.file("pz.ini").c_str(), 0444), 0);
  next.exportSeparator = ";";
  std::string error;
  // The write fails on the read-only file, yet the current settings take the new separator ";"
  // while the file still holds the old " ". The running program and its file may therefore differ
  // after a failed save.
  EXPECT_FALSE(saveSettings(next, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(currentSettings()->exportSeparator, ";");
  EXPECT_EQ(readSettingsFile(dir.file("pz.ini")).exportSeparator, " ");
  bindSettingsStore(nullptr);
}

TEST(WaitSecondsTest, MillisecondsShownAsSeconds) {
  // Trailing zeros of the fraction are dropped and leading ones kept: 20010 ms is 20 s and 10 ms,
  // shown as "20.01", and 1 ms is "0.001". A whole number of seconds has no point.
  const std::pair<long long, const char*> cases[] = {
      {30000, "30"}, {1500, "1.5"}, {1, "0.001"}, {0, "0"}, {20010, "20.01"}, {-1500, "-1.5"},
      {2147483647, "2147483.647"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(waitSecondsText(ms), text) << ms;
}

TEST(WaitSecondsTest, SecondsReadAsMilliseconds) {
  // Digits may be missing on one side of the point but not on both. A fourth decimal is rounded:
  // 1.2344 gives 1234 and 1.2345 gives 1235. "2147483.647" is the largest value accepted; one
  // millisecond more is refused and not capped, unlike in the file. A sign, a unit or a comma
  // makes the whole text invalid.
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"30", 30000},       {"1.5", 1500},       {" 1.5 ", 1500},    {"0.001", 1},
      {".5", 500},         {"5.", 5000},        {"0", 0},           {"1.2344", 1234},
      {"1.2345", 1235},    {"2147483.647", 2147483647LL},
      {"", std::nullopt},  {"  ", std::nullopt}, {".", std::nullopt}, {"abc", std::nullopt},
      {"30s", std::nullopt}, {"-1", std::nullopt}, {"1.5.1", std::nullopt}, {"1,5", std::nullopt},
      {"2147483.648", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(waitMsFromSecondsText(text), ms) << "\"" << text << "\"";
  // What is shown reads back as the same value.
  for (long long ms : {0LL, 1LL, 1500LL, 30000LL, 123456LL}) EXPECT_EQ(waitMsFromSecondsText(waitSecondsText(ms)), ms);
}

TEST(SettingsFileTest, TheFileLivesBesideTheProgram) {
  // Finding the test executable there confirms that programDirectory() is the program's own folder
  // before the next line relies on it. The check depends on the executable being named
  // settings_test.
  EXPECT_TRUE(std::filesystem::exists(joinPath(programDirectory(), "settings_test")));
  EXPECT_EQ(settingsFilePath(), joinPath(programDirectory(), "pz.ini"));
}

}  // namespace
// The run's picture is on unless the file switches it off; the key goes
// after every other key of 检测设置.
TEST(SettingsFileTest, TheRunSummaryKeyIsOnUnlessSwitchedOff) {
  // Follows the same rule as the flag for loading the list: exactly "0" switches it off, and a
  // missing key or "yes" leaves it on.
  const struct {
    const char* value;  // nullptr: key missing
    int shown;
  } reads[] = {{nullptr, 1}, {"1", 1}, {"0", 0}, {"", 1}, {"yes", 1}};
  for (const auto& c : reads) {
    std::string text = "[检测设置]\n";
    if (c.value) text += std::string("显示检测结果=") + c.value + "\n";
    EXPECT_EQ(settingsFromText(g(text)).showRunSummary, c.shown) << (c.value ? c.value : "(missing)");
  }
  EXPECT_EQ(defaultSettings().showRunSummary, 1);
  Settings off = defaultSettings();
  off.showRunSummary = 0;
  const std::string text = settingsText(off, "");
  // Together the two comparisons place the key behind 同名保留个数 and ahead of the next section. If it
  // were missing, its position would be npos and the second comparison would fail.
  EXPECT_LT(text.find(g("同名保留个数=")), text.find(g("显示检测结果=0")));
  EXPECT_LT(text.find(g("显示检测结果=0")), text.find(g("[播放设置]")));
}

// Later looks at failed sources: 1 unless the file says otherwise, kept
// within 0 to 3; the key follows the existing ones of 检测设置.
TEST(SettingsFileTest, TheRecheckCountIsOneUnlessTheFileSaysAndStaysWithinZeroToThree) {
  // A missing key gives 1, but text without a number, such as "x", gives 0 and not the default.
  // Numbers outside the range go to the nearer end: 9 becomes 3 and -1 becomes 0.
  const struct {
    const char* value;  // nullptr: key missing
    int read;
  } reads[] = {{nullptr, 1}, {"0", 0}, {"2", 2}, {"3", 3}, {"9", 3}, {"-1", 0}, {"x", 0}};
  for (const auto& c : reads) {
    std::string text = "[检测设置]\n";
    if (c.value) text += std::string("复检次数=") + c.value + "\n";
    EXPECT_EQ(settingsFromText(g(text)).recheckCount, c.read) << (c.value ? c.value : "(missing)");
  }
  EXPECT_EQ(defaultSettings().recheckCount, 1);
  Settings two = defaultSettings();
  // 2 differs from the default 1, so reading it back at the end proves that the value came from
  // the text.
  two.recheckCount = 2;
  const std::string text = settingsText(two, "");
  EXPECT_LT(text.find(g("显示检测结果=")), text.find(g("复检次数=2")));
  EXPECT_LT(text.find(g("复检次数=2")), text.find(g("[播放设置]")));
  EXPECT_EQ(settingsFromText(text).recheckCount, 2);
}

}  // namespace tivora
