// The user's settings and the file pz.ini that keeps them.
//
// Loaded once at start-up and written back only by the settings window;
// every thread reads snapshots (SettingsStore).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace tivora {

// The values of Settings::playerType that start a player.
enum class PlayerType : int { DefaultVlc = 0, CustomPath = 1 };

// Plain values; a default-constructed record is all zeros and empty texts,
// like the process-wide record before it is loaded. Texts are GBK.
struct Settings {
  int checkSize = 0;               // 检测设置/检测长度: measure the picture size
  int checkDelay = 0;              // 检测设置/检测延迟: put the start delay in the verdict
  long long checkWaitMs = 0;       // 检测设置/检测等待
  long long sizeWaitMs = 0;        // 检测设置/长宽等待
  long long defaultColor = 0;      // 界面配色/默认颜色, 0x00BBGGRR
  long long checkingColor = 0;     // 界面配色/检测颜色
  long long validColor = 0;        // 界面配色/有效颜色
  long long timeoutColor = 0;      // 界面配色/超时颜色
  long long invalidColor = 0;      // 界面配色/失效颜色
  std::string exportSeparator;     // 导出设置/分割符
  std::string exportSuffix;        // 导出设置/后缀
  long long playerType = 0;        // 播放设置/播放器类型, a PlayerType
  std::string playerPath;          // 播放设置/播放器路径
  int allowSeveralPlayers = 0;     // 播放设置/是否允许多个播放器
  int parallelChecks = 0;          // 检测设置/同时检测: probes playing at once, 1 to 64
  int historyKeep = 0;             // 检测设置/历史保留次数: checks kept per source
  int deadChecks = 0;              // 检测设置/连续失效次数: failed checks in a row that make a source dead
  int bestPerName = 0;             // 检测设置/同名保留个数: sources kept per programme name
  int exportBestFirst = 0;         // 导出设置/最好优先: each name's sources best first
  int exportPerName = 0;           // 导出设置/每名最多: sources exported per name, 0 for all
  int exportChannelNames = 0;      // 导出设置/导出频道名: text exports write each source's channel for its name
  int shareList = 0;               // 导出设置/共享列表: the program serves its checked list
  std::string shareAddress;        // 导出设置/共享地址: the address it listens on (an IP literal)
  int sharePort = 0;               // 导出设置/共享端口: its port, 1 to 65535
  long long fetchDeadlineSeconds = 0;  // 网络设置/下载时限: the longest a list's download may take
  int loadListAtStart = 0;         // 界面设置/启动时载入列表: start-up shows the stored list
  int showRunSummary = 0;          // 检测设置/显示检测结果: a run of more than 50 sources ends with its picture
  std::string checkUserAgent;      // 检测设置/默认UA: the User-Agent checks send; empty: libvlc's own
  std::string shareToken;          // 导出设置/共享口令: what a request must carry, as its salted hash (token_hash.h), or plain as typed or as an older pz.ini held it (hashed when written); empty: none
  int maintenanceOn = 0;           // 定时维护/定时维护: update, check and prune on a schedule while open
  int maintenanceUpdateMinutes = 0;  // 定时维护/更新间隔: minutes between subscription updates
  int maintenanceCheckMinutes = 0;   // 定时维护/检测间隔: minutes between checks
  int maintenanceCheckRange = 0;     // 定时维护/检测范围: a MaintenanceRange
  int maintenancePrune = 0;          // 定时维护/清理失效: after each check, remove the dead (连续失效次数)
  int recheckCount = 0;            // 检测设置/复检次数: later looks at a source that failed or timed out, 0 to 3
  int checkPicture = 0;            // 检测设置/检测画面: 有效 only when the pictures move
  std::string guideAddress;        // 导出设置/节目指南地址: where 更新节目指南 fetches the XMLTV guide; empty: the imported playlist's x-tvg-url
};

// Which sources the scheduled check takes (定时维护/检测范围).
enum class MaintenanceRange : int { AllRows = 0, InvalidRows = 1, ValidRows = 2 };
// The range of the two intervals, in minutes (at most a week).
constexpr int kMinMaintenanceMinutes = 1;
constexpr int kMaxMaintenanceMinutes = 7 * 24 * 60;
int clampMaintenanceMinutes(long long minutes);

// The range of Settings::parallelChecks; a value outside it is brought to
// the nearer end.
constexpr int kMinParallelChecks = 1;
constexpr int kMaxParallelChecks = 64;
int clampParallelChecks(long long value);

// The sane range of the two waits. A check wait of 0 would time every row
// out before its stream could answer; a size wait below one poll of the
// picture size measures nothing. Values read from pz.ini or typed into the
// settings window are brought into this range.
constexpr long long kMinCheckWaitMs = 1000;
constexpr long long kMinSizeWaitMs = 1000;
constexpr long long kMaxWaitMs = 2147483647;
long long clampCheckWaitMs(long long ms);
long long clampSizeWaitMs(long long ms);

// The range of Settings::exportPerName (0: no limit).
constexpr int kMaxExportPerName = 1000;

// The port of the served list: a whole number 1..65535 (blanks around it
// allowed), or nothing.
constexpr int kMinSharePort = 1;
constexpr int kMaxSharePort = 65535;
std::optional<int> sharePortFromText(std::string_view text);

// The range of Settings::recheckCount; a value outside it is brought to the
// nearer end.
constexpr int kMinRecheckCount = 0;
constexpr int kMaxRecheckCount = 3;
int clampRecheckCount(long long value);

// The range of the three history counts (historyKeep, deadChecks,
// bestPerName); a value outside it is brought to the nearer end.
constexpr int kMinHistoryCount = 1;
constexpr int kMaxHistoryCount = 1000;
int clampHistoryCount(long long value);

// The range of Settings::fetchDeadlineSeconds (10 minutes by default); a
// value outside it is brought to the nearer end.
constexpr long long kMinFetchDeadlineSeconds = 1;
constexpr long long kMaxFetchDeadlineSeconds = 86400;
constexpr long long kDefaultFetchDeadlineSeconds = 600;
long long clampFetchDeadlineSeconds(long long seconds);

// The values a missing file, section or key stands for.
Settings defaultSettings();

// The settings every thread reads: an immutable snapshot, replaced as a
// whole when the user saves new ones. A reader keeps the snapshot it took
// for as long as it needs consistent values.
class SettingsStore {
 public:
  SettingsStore() : current_(std::make_shared<const Settings>()) {}
  std::shared_ptr<const Settings> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  void publish(Settings next) {
    auto made = std::make_shared<const Settings>(std::move(next));
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(made);
  }
  // The file the settings were read from and are saved to (empty until
  // loaded: settingsFilePath() then).
  void setFilePath(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    filePath_ = std::move(path);
  }
  std::string filePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filePath_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> current_;
  std::string filePath_;
};

// The process-wide store; the application object owns it and binds it.
SettingsStore& settingsStore();
void bindSettingsStore(SettingsStore* store);
// The current snapshot of the process-wide store.
std::shared_ptr<const Settings> currentSettings();

// Where pz.ini lives: filePlaces().settingsPath.
std::string settingsFilePath();

// The settings the content of a pz.ini file gives, missing keys at their
// defaults. A wait that is no number takes its default too; one below its
// floor is raised to it.
Settings settingsFromText(std::string_view iniText);

// The content of a pz.ini file holding all fourteen keys of `s` and then
// 同时检测, the three history counts, the two best-first keys, the three
// share keys, the download deadline, 启动时载入列表 and 显示检测结果, every
// other line of `existing` kept.
std::string settingsText(const Settings& s, std::string_view existing);

// Reads the file at `path`; a missing or unreadable file, section or key
// gives that field's default. Creates nothing.
Settings readSettingsFile(const std::string& path);

// Writes every key of `s` (as settingsText does) into the file at `path`, keeping every
// other line of an existing file, and creating the file when missing.
// Returns false when the file could not be read or written, or is marked
// read-only (no write permission bit, or none for this user); it is then
// left as it was. `error` (when given) gets the reason.
// A plain share token is written as its salted hash (hashShareToken).
bool writeSettingsFile(const Settings& s, const std::string& path, std::string* error = nullptr);
bool writeSettingsFile(const Settings& s, const std::string& path, FileError* error);

// Replaces a plain `s->shareToken` with its salted hash (token_hash.h); one
// already hashed, or none, is left. False (the token left) when no hash can
// be made.
bool hashShareToken(Settings* s, FileError* error);

// The one way pz.ini is rewritten: `edit` gets the file's content (empty
// when there is none) and returns the new content, which replaces the file.
// A file that cannot be read, or is marked read-only, is left as it was
// (false, with the reason in `error` when given).
bool rewriteIniFile(const std::string& path, const std::function<std::string(std::string_view existing)>& edit,
                    FileError* error);

// Fills the process-wide store from the file at `path` and remembers the
// path for saveSettings.
void loadSettings(const std::string& path = settingsFilePath());

// Writes `s` to the store's file and publishes it. The new settings are in
// effect for this run even when the file could not be written: false then,
// with the reason in `error` (when given).
bool saveSettings(const Settings& s, std::string* error = nullptr);
bool saveSettings(const Settings& s, FileError* error);

}  // namespace tivora
