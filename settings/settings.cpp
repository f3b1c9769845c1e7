/*
 * Turns the bytes of an INI file into a Settings record and back, and moves that record between
 * disk and the store that threads read. On the way in, loadSettings reads the file,
 * settingsFromText picks out the values and repairs unusable ones, and the result is published as
 * a snapshot. On the way out, saveSettings hashes the share token, settingsText edits the values
 * into the file's present content, rewriteIniFile replaces the file, and the record is published.
 * The section and key names, the defaults and the clamps are shared by both directions, so a new
 * setting needs a matching change in each.
 */
#include "settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/file_io.h"
#include "common/gbk.h"
#include "common/process_slot.h"
#include "common/file_places.h"
#include "common/text_rules.h"
#include "common/token_hash.h"
#include "settings/ini_file.h"

namespace tivora {
namespace {

// Section and key names as they stand in the file (GBK).
struct Names {
  // These literals are the file format. Double-byte characters are matched byte for byte, so after
  // changing one, an existing file's line no longer matches: it is kept as an unknown key, the
  // setting reads as its default, and the next save adds a second line under the new name.
  std::string check = gbkFromUtf8("检测设置");
  std::string play = gbkFromUtf8("播放设置");
  std::string colours = gbkFromUtf8("界面配色");
  std::string exporting = gbkFromUtf8("导出设置");
  std::string network = gbkFromUtf8("网络设置");

  std::string checkSize = gbkFromUtf8("检测长度");
  std::string checkDelay = gbkFromUtf8("检测延迟");
  std::string checkWait = gbkFromUtf8("检测等待");
  std::string sizeWait = gbkFromUtf8("长宽等待");
  std::string defaultColor = gbkFromUtf8("默认颜色");
  std::string checkingColor = gbkFromUtf8("检测颜色");
  std::string validColor = gbkFromUtf8("有效颜色");
  std::string timeoutColor = gbkFromUtf8("超时颜色");
  std::string invalidColor = gbkFromUtf8("失效颜色");
  std::string separator = gbkFromUtf8("分割符");
  std::string suffix = gbkFromUtf8("后缀");
  std::string playerType = gbkFromUtf8("播放器类型");
  std::string playerPath = gbkFromUtf8("播放器路径");
  std::string severalPlayers = gbkFromUtf8("是否允许多个播放器");
  std::string parallelChecks = gbkFromUtf8("同时检测");
  std::string historyKeep = gbkFromUtf8("历史保留次数");
  std::string deadChecks = gbkFromUtf8("连续失效次数");
  std::string bestPerName = gbkFromUtf8("同名保留个数");
  std::string bestFirst = gbkFromUtf8("最好优先");
  std::string perName = gbkFromUtf8("每名最多");
  std::string channelNames = gbkFromUtf8("导出频道名");
  std::string shareList = gbkFromUtf8("共享列表");
  std::string shareAddress = gbkFromUtf8("共享地址");
  std::string sharePort = gbkFromUtf8("共享端口");
  std::string fetchDeadline = gbkFromUtf8("下载时限");
  // A section of the program's own, after the four it always had.
  std::string interface = gbkFromUtf8("界面设置");
  std::string loadAtStart = gbkFromUtf8("启动时载入列表");
  std::string showRunSummary = gbkFromUtf8("显示检测结果");
  std::string recheckCount = gbkFromUtf8("复检次数");
  std::string checkUserAgent = gbkFromUtf8("默认UA");
  std::string shareToken = gbkFromUtf8("共享口令");
  std::string maintenance = gbkFromUtf8("定时维护");
  // Same text as the section name above, without a clash: a key is looked up only inside its
  // section.
  std::string maintenanceOn = gbkFromUtf8("定时维护");
  std::string updateEvery = gbkFromUtf8("更新间隔");
  std::string checkEvery = gbkFromUtf8("检测间隔");
  std::string checkRange = gbkFromUtf8("检测范围");
  std::string prune = gbkFromUtf8("清理失效");
  std::string checkPicture = gbkFromUtf8("检测画面");
  std::string guideAddress = gbkFromUtf8("节目指南地址");
};

// The GBK conversions run once, on the first call; the language makes that initialisation of a
// local static safe when several threads arrive together.
const Names& names() {
  static const Names n;
  return n;
}

// Only exactly 1 counts as on; any other number, such as 2 or -1, is written as "0".
std::string flagText(int flag) { return flag == 1 ? "1" : "0"; }

// A wait as read from the file: its number, or `fallback` when the text
// begins with none (garbage is no request for a zero wait).
long long waitFromText(std::string_view text, long long fallback) {
  // Looks past blanks and one sign for a digit before leadingNumber is trusted with the text. "
  // +2500" has its sign at index 2 and a digit at 3, so it is a number; "abc", "-" and an empty
  // text give the fallback. A plain "0" is a number and is left for the caller's clamp to raise.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return fallback;
  std::size_t digit = first;
  if (text[digit] == '+' || text[digit] == '-') ++digit;
  // The length test comes first because a text that is only a sign leaves `digit` one past the
  // end.
  if (digit >= text.size() || text[digit] < '0' || text[digit] > '9') return fallback;
  return leadingNumber(text);
}

constexpr const char* kDefaultShareAddress = "127.0.0.1";
constexpr int kDefaultSharePort = 8080;

// Returns a view into `text`, so the result must be used or copied while the caller's string still
// lives. For " 80 " the first kept index is 1 and the last 2, giving a length of 2.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<int> sharePortFromText(std::string_view text) {
  const std::string_view digits = trimmed(text);
  // The digit test refuses signs and inner blanks, and the limit of five characters keeps the
  // number at or below 99999. Leading zeros count towards the five: "00080" passes this line,
  // "000080" does not.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const long long port = leadingNumber(digits);
  // Still needed after the length limit: "0" and "70000" both get this far. The cast below relies
  // on it.
  if (port < kMinSharePort || port > kMaxSharePort) return std::nullopt;
  return static_cast<int>(port);
}

// The same defaults stand again as fallback texts in settingsFromText, for instance 30000 and
// "30000" for the check wait. Change both together, or a missing key will give something other
// than this record. Fields not assigned here keep the zero or empty text of a new Settings.
Settings defaultSettings() {
  Settings s;
  s.checkSize = 0;
  s.checkDelay = 0;
  s.checkWaitMs = 30000;
  s.sizeWaitMs = 20000;
  s.defaultColor = 0;
  s.checkingColor = 15346453;
  s.validColor = 0;
  s.timeoutColor = 13643728;
  // Colours hold blue in the high byte and red in the low one: 3672567 is 56 * 65536 + 9 * 256 +
  // 247, so blue 56, green 9, red 247.
  s.invalidColor = 3672567;
  s.exportSeparator = ",";
  s.exportSuffix = "txt";
  s.playerType = static_cast<long long>(PlayerType::DefaultVlc);
  s.playerPath.clear();
  s.allowSeveralPlayers = 0;
  s.parallelChecks = 1;
  s.historyKeep = 30;
  s.deadChecks = 3;
  s.bestPerName = 3;
  s.exportBestFirst = 0;
  s.exportPerName = 0;
  s.shareList = 0;
  s.shareAddress = kDefaultShareAddress;
  s.sharePort = kDefaultSharePort;
  s.fetchDeadlineSeconds = kDefaultFetchDeadlineSeconds;
  s.loadListAtStart = 1;
  s.showRunSummary = 1;
  s.shareToken.clear();
  s.maintenanceOn = 0;
  s.maintenanceUpdateMinutes = 360;
  s.maintenanceCheckMinutes = 360;
  s.maintenanceCheckRange = static_cast<int>(MaintenanceRange::AllRows);
  s.maintenancePrune = 0;
  s.recheckCount = 1;
  return s;
}

int clampRecheckCount(long long value) {
  // Clamps as long long and narrows afterwards. The other way round, 4294967297 would wrap to 1 in
  // a 32-bit int and look valid; this way it becomes 3.
  return static_cast<int>(std::clamp<long long>(value, kMinRecheckCount, kMaxRecheckCount));
}

long long clampFetchDeadlineSeconds(long long seconds) {
  return std::clamp(seconds, kMinFetchDeadlineSeconds, kMaxFetchDeadlineSeconds);
}

int clampMaintenanceMinutes(long long minutes) {
  // An interval of 0 becomes one minute, not "off"; switching the schedule off is the job of
  // maintenanceOn. The upper end is 7 * 24 * 60 = 10080.
  return static_cast<int>(std::clamp<long long>(minutes, kMinMaintenanceMinutes, kMaxMaintenanceMinutes));
}

// The shared upper end is the largest signed 32-bit number, so a clamped wait also fits an int of
// that size.
long long clampCheckWaitMs(long long ms) { return std::clamp(ms, kMinCheckWaitMs, kMaxWaitMs); }
long long clampSizeWaitMs(long long ms) { return std::clamp(ms, kMinSizeWaitMs, kMaxWaitMs); }

int clampParallelChecks(long long value) {
  if (value < kMinParallelChecks) return kMinParallelChecks;
  if (value > kMaxParallelChecks) return kMaxParallelChecks;
  return static_cast<int>(value);
}

// A count of 0 comes back as 1, so none of the three history counts can be turned off through it.
int clampHistoryCount(long long value) {
  if (value < kMinHistoryCount) return kMinHistoryCount;
  if (value > kMaxHistoryCount) return kMaxHistoryCount;
  return static_cast<int>(value);
}

SettingsStore& settingsStore() { return processSlot<SettingsStore>().get(); }
void bindSettingsStore(SettingsStore* store) { processSlot<SettingsStore>().bind(store); }
std::shared_ptr<const Settings> currentSettings() { return settingsStore().snapshot(); }

std::string settingsFilePath() { return filePlaces().settingsPath; }

Settings settingsFromText(std::string_view iniText) {
  const IniFile ini = IniFile::fromText(iniText);
  const Names& n = names();

  Settings s;
  // A flag that is off by default needs exactly "1" to be on; any other text leaves it off.
  s.checkSize = ini.read(n.check, n.checkSize, "0") == "1" ? 1 : 0;
  s.checkDelay = ini.read(n.check, n.checkDelay, "0") == "1" ? 1 : 0;
  // Tested the other way round: any present value but "0" allows several players, so "2" reads as
  // 1 and is saved as "1".
  s.allowSeveralPlayers = ini.read(n.play, n.severalPlayers, "0") == "0" ? 0 : 1;
  // Not checked against PlayerType: a number that names no type is kept and written back as it is.
  s.playerType = leadingNumber(ini.read(n.play, n.playerType, "0"));
  s.playerPath = ini.read(n.play, n.playerPath, "");
  s.checkWaitMs = clampCheckWaitMs(waitFromText(ini.read(n.check, n.checkWait, "30000"), 30000));
  s.sizeWaitMs = clampSizeWaitMs(waitFromText(ini.read(n.check, n.sizeWait, "20000"), 20000));
  s.defaultColor = leadingNumber(ini.read(n.colours, n.defaultColor, "0"));
  s.checkingColor = leadingNumber(ini.read(n.colours, n.checkingColor, "15346453"));
  s.validColor = leadingNumber(ini.read(n.colours, n.validColor, "0"));
  s.timeoutColor = leadingNumber(ini.read(n.colours, n.timeoutColor, "13643728"));
  s.invalidColor = leadingNumber(ini.read(n.colours, n.invalidColor, "3672567"));
  s.exportSeparator = ini.read(n.exporting, n.separator, ",");
  s.exportSuffix = ini.read(n.exporting, n.suffix, "txt");
  s.parallelChecks = clampParallelChecks(leadingNumber(ini.read(n.check, n.parallelChecks, "1")));
  s.historyKeep = clampHistoryCount(leadingNumber(ini.read(n.check, n.historyKeep, "30")));
  s.deadChecks = clampHistoryCount(leadingNumber(ini.read(n.check, n.deadChecks, "3")));
  s.bestPerName = clampHistoryCount(leadingNumber(ini.read(n.check, n.bestPerName, "3")));
  s.exportBestFirst = ini.read(n.exporting, n.bestFirst, "0") == "1" ? 1 : 0;
  s.exportPerName = static_cast<int>(std::clamp<long long>(leadingNumber(ini.read(n.exporting, n.perName, "0")), 0,
                                                           kMaxExportPerName));
  s.exportChannelNames = ini.read(n.exporting, n.channelNames, "0") == "1" ? 1 : 0;
  s.shareList = ini.read(n.exporting, n.shareList, "0") == "1" ? 1 : 0;
  // An empty address would listen nowhere; the loopback is the safe default.
  s.shareAddress = std::string(trimmed(ini.read(n.exporting, n.shareAddress, kDefaultShareAddress)));
  // The fallback given to read covers only a missing key; a key that is present with a blank value
  // arrives here empty.
  if (s.shareAddress.empty()) s.shareAddress = kDefaultShareAddress;
  // A port that cannot be used takes the default instead of the nearest end: "70000" gives 8080,
  // not 65535. The empty fallback text is refused in the same way, so a missing key ends there
  // too.
  s.sharePort = sharePortFromText(ini.read(n.exporting, n.sharePort, "")).value_or(kDefaultSharePort);
  // A missing key hands waitFromText an empty text, which yields the 600-second default.
  s.fetchDeadlineSeconds = clampFetchDeadlineSeconds(
      waitFromText(ini.read(n.network, n.fetchDeadline, ""), kDefaultFetchDeadlineSeconds));
  // On by default, so only an exact "0" turns it off; the run summary below follows the same rule.
  s.loadListAtStart = ini.read(n.interface, n.loadAtStart, "1") == "0" ? 0 : 1;
  s.showRunSummary = ini.read(n.check, n.showRunSummary, "1") == "0" ? 0 : 1;
  // IniFile already drops blanks around a bare value, but those inside quotes survive the read,
  // hence the second trim. The std::string copies the view before the temporary that read returned
  // is gone.
  s.checkUserAgent = std::string(trimmed(ini.read(n.check, n.checkUserAgent, "")));
  s.shareToken = std::string(trimmed(ini.read(n.exporting, n.shareToken, "")));
  s.maintenanceOn = ini.read(n.maintenance, n.maintenanceOn, "0") == "1" ? 1 : 0;
  s.maintenanceUpdateMinutes = clampMaintenanceMinutes(leadingNumber(ini.read(n.maintenance, n.updateEvery, "360")));
  s.maintenanceCheckMinutes = clampMaintenanceMinutes(leadingNumber(ini.read(n.maintenance, n.checkEvery, "360")));
  const long long range = leadingNumber(ini.read(n.maintenance, n.checkRange, "0"));
  // A number outside 0..2 means all rows, not the nearest end. The upper bound is the last
  // MaintenanceRange value and must grow with that enum.
  s.maintenanceCheckRange = range >= 0 && range <= 2 ? static_cast<int>(range) : 0;
  s.maintenancePrune = ini.read(n.maintenance, n.prune, "0") == "1" ? 1 : 0;
  s.recheckCount = clampRecheckCount(leadingNumber(ini.read(n.check, n.recheckCount, "1")));
  s.checkPicture = ini.read(n.check, n.checkPicture, "0") == "1" ? 1 : 0;
  s.guideAddress = std::string(trimmed(ini.read(n.exporting, n.guideAddress, "")));
  return s;
}

std::string settingsText(const Settings& s, std::string_view existing) {
  // Starts from the existing content, so each write below changes or adds one line and leaves the
  // rest. With an empty `existing`, a section appears at its first write: check, play, colours,
  // exporting, network, interface, maintenance.
  IniFile ini = IniFile::fromText(existing);
  const Names& n = names();

  // This order decides the layout of a file written from scratch.
  ini.write(n.check, n.checkSize, flagText(s.checkSize));
  ini.write(n.check, n.checkDelay, flagText(s.checkDelay));
  ini.write(n.play, n.severalPlayers, flagText(s.allowSeveralPlayers));
  // The waits are written as the record holds them; settingsFromText brings them into range when
  // they are read.
  ini.write(n.check, n.checkWait, formatInteger(s.checkWaitMs));
  ini.write(n.check, n.sizeWait, formatInteger(s.sizeWaitMs));
  ini.write(n.colours, n.defaultColor, formatInteger(s.defaultColor));
  ini.write(n.colours, n.checkingColor, formatInteger(s.checkingColor));
  ini.write(n.colours, n.validColor, formatInteger(s.validColor));
  ini.write(n.colours, n.timeoutColor, formatInteger(s.timeoutColor));
  ini.write(n.colours, n.invalidColor, formatInteger(s.invalidColor));
  ini.write(n.exporting, n.separator, s.exportSeparator);
  ini.write(n.exporting, n.suffix, s.exportSuffix);
  ini.write(n.play, n.playerType, formatInteger(s.playerType));
  ini.write(n.play, n.playerPath, s.playerPath);
  // Clamped because a record need not have come from a file: a default-constructed Settings holds
  // 0 here, which is stored as 1.
  ini.write(n.check, n.parallelChecks, formatInteger(clampParallelChecks(s.parallelChecks)));
  ini.write(n.check, n.historyKeep, formatInteger(clampHistoryCount(s.historyKeep)));
  ini.write(n.check, n.deadChecks, formatInteger(clampHistoryCount(s.deadChecks)));
  ini.write(n.check, n.bestPerName, formatInteger(clampHistoryCount(s.bestPerName)));
  ini.write(n.exporting, n.bestFirst, flagText(s.exportBestFirst));
  ini.write(n.exporting, n.perName, formatInteger(std::clamp(s.exportPerName, 0, kMaxExportPerName)));
  ini.write(n.exporting, n.shareList, flagText(s.shareList));
  ini.write(n.exporting, n.shareAddress, s.shareAddress.empty() ? kDefaultShareAddress : s.shareAddress);
  // Same rule as on reading: a port outside the range, such as the 0 of a default-constructed
  // record, is stored as 8080.
  const bool portFits = s.sharePort >= kMinSharePort && s.sharePort <= kMaxSharePort;
  ini.write(n.exporting, n.sharePort, formatInteger(portFits ? s.sharePort : kDefaultSharePort));
  ini.write(n.exporting, n.channelNames, flagText(s.exportChannelNames));
  ini.write(n.network, n.fetchDeadline, formatInteger(clampFetchDeadlineSeconds(s.fetchDeadlineSeconds)));
  ini.write(n.interface, n.loadAtStart, flagText(s.loadListAtStart));
  ini.write(n.check, n.showRunSummary, flagText(s.showRunSummary));
  ini.write(n.check, n.checkUserAgent, s.checkUserAgent);
  ini.write(n.exporting, n.shareToken, s.shareToken);
  ini.write(n.maintenance, n.maintenanceOn, flagText(s.maintenanceOn));
  ini.write(n.maintenance, n.updateEvery, formatInteger(clampMaintenanceMinutes(s.maintenanceUpdateMinutes)));
  ini.write(n.maintenance, n.checkEvery, formatInteger(clampMaintenanceMinutes(s.maintenanceCheckMinutes)));
  ini.write(n.maintenance, n.checkRange,
            formatInteger(s.maintenanceCheckRange >= 0 && s.maintenanceCheckRange <= 2 ? s.maintenanceCheckRange : 0));
  ini.write(n.maintenance, n.prune, flagText(s.maintenancePrune));
  ini.write(n.check, n.recheckCount, formatInteger(clampRecheckCount(s.recheckCount)));
  ini.write(n.check, n.checkPicture, flagText(s.checkPicture));
  ini.write(n.exporting, n.guideAddress, s.guideAddress);
  return ini.text();
}

Settings readSettingsFile(const std::string& path) {
  std::string bytes;
  // Whatever a failed read left in the buffer is dropped, so the result is the full set of
  // defaults and not half a file.
  if (readWholeFile(path, bytes) != FileReadResult::Read) bytes.clear();
  return settingsFromText(bytes);
}

bool rewriteIniFile(const std::string& path, const std::function<std::string(std::string_view existing)>& edit,
                    FileError* error) {
  // The file is replaced by a rename, which a read-only file would not
  // stop: a file the user marked read-only is left alone on purpose.
  struct stat st {};
  // A missing file fails stat and passes on, to be created below. The mode bits are tested besides
  // access because root is granted W_OK even on a 0444 file: 0444 & 0222 is 0, which marks it
  // read-only for everyone.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    // EACCES is named outright, since the mode-bit test fails without setting errno.
    if (error) *error = {EACCES, "cannot write " + path + ": " + std::strerror(EACCES)};
    return false;
  }
  std::string bytes;
  // An existing file that cannot be read must not be replaced by one that
  // lacks its other lines.
  const FileReadResult read = readWholeFile(path, bytes, error);
  if (read != FileReadResult::Read && read != FileReadResult::Missing) return false;
  return replaceFileContents(path, edit(bytes), error);
}

bool hashShareToken(Settings* s, FileError* error) {
  // Makes a second call harmless. saveSettings hashes and then writeSettingsFile hashes again;
  // without this test the stored value would be a hash of a hash, which the user's token no longer
  // matches.
  if (s->shareToken.empty() || looksLikeTokenHash(s->shareToken)) return true;
  std::string hash;
  if (!hashToken(s->shareToken, &hash)) {
    if (error) *error = {0, "无法为共享口令生成散列（系统没有给出随机数），口令没有写入 pz.ini"};
    return false;
  }
  s->shareToken = std::move(hash);
  return true;
}

bool writeSettingsFile(const Settings& given, const std::string& path, FileError* error) {
  // Never a token in the clear on disk.
  Settings s = given;
  // Comes before the file is touched, so a token that cannot be hashed leaves the file as it was.
  // The work is done on a copy; the caller's record keeps its token.
  if (!hashShareToken(&s, error)) return false;
  if (!rewriteIniFile(path, [&s](std::string_view existing) { return settingsText(s, existing); }, error)) {
    return false;
  }
  // With a share token in it the file is the user's alone.
  struct stat st {};
  // Drops the group and other bits and keeps the owner's and the special ones: 0644 & 07700 is
  // 0600. A file already at 0600 needs no chmod, and without a token the mode is left alone.
  if (!s.shareToken.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
      ::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    if (error) *error = {errno, "cannot keep " + path + " to its owner: " + std::strerror(errno)};
    return false;
  }
  return true;
}

bool writeSettingsFile(const Settings& s, const std::string& path, std::string* error) {
  FileError detail;
  // The type of &detail selects the FileError overload, which does the work; here only its text is
  // passed on, and `error` is untouched on success.
  const bool written = writeSettingsFile(s, path, &detail);
  if (!written && error) *error = detail.text;
  return written;
}

void loadSettings(const std::string& path) {
  // The path is remembered even when the file is missing, so a later save creates it there.
  settingsStore().setFilePath(path);
  settingsStore().publish(readSettingsFile(path));
}

bool saveSettings(const Settings& given, FileError* error) {
  // Takes a copy of the path, so the store's lock is not held during the file work and readers can
  // go on taking snapshots.
  std::string path = settingsStore().filePath();
  if (path.empty()) path = settingsFilePath();
  // What is published is what is written: the token's hash.
  Settings s = given;
  // A failed hash skips the write. Neither failure returns early, because the publish below has to
  // run in both cases.
  const bool written = hashShareToken(&s, error) && writeSettingsFile(s, path, error);
  settingsStore().publish(s);
  return written;
}

bool saveSettings(const Settings& s, std::string* error) {
  FileError detail;
  const bool written = saveSettings(s, &detail);
  if (!written && error) *error = detail.text;
  return written;
}

}  // namespace tivora
