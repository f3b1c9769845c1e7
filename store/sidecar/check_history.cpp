/*
 * Turns a check's outcome and reason into the words people read, and stored text and numbers back
 * into them. The Chinese texts stand here as UTF-8 and are converted to GBK once, on first use,
 * into function-local statics, so the references handed out stay valid while the program runs.
 * historyLine puts the pieces together for display.
 */
#include "store/sidecar/check_history.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "common/gbk.h"
#include "common/text_rules.h"

namespace tivora {

namespace {

// 0 有效, 1 失效, 2 超时.
const std::string& word(int slot) {
  static const std::string words[] = {gbkFromUtf8("有效"), gbkFromUtf8("失效"), gbkFromUtf8("超时")};
  return words[slot];
}

}  // namespace

// The two failure words must match the whole text, while "有效" may stand anywhere in it, because a
// valid verdict can carry more: "有效 延迟:350MS" gives Valid, but "失效" with anything added gives
// nothing.
std::optional<CheckOutcome> outcomeOfVerdict(std::string_view verdict) {
  if (verdict == word(1)) return CheckOutcome::Invalid;
  if (verdict == word(2)) return CheckOutcome::TimedOut;
  if (containsIgnoreCase(verdict, word(0))) return CheckOutcome::Valid;
  return std::nullopt;
}

const std::string& outcomeWord(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Valid: return word(0);
    case CheckOutcome::TimedOut: return word(2);
    case CheckOutcome::Invalid: break;
  }
  return word(1);
}

const std::string& reasonText(CheckReason reason) {
  // The position is the CheckReason number, 0 to 21, so a text must stay at its reason's place.
  static const char* const kTexts[] = {
      "",
      "正常播放",
      "仅音频",
      "连接被拒绝",
      "域名无法解析",
      "TLS握手失败",
      "拒绝访问(可能限制地区)",
      "地址不存在(404)",
      "服务器错误(5xx)",
      "请求过多(429)",
      "HTTP错误",
      "无应答",
      "开始后中断",
      "不是视频流(网页)",
      "不是视频流",
      "播放列表无可播放片段",
      "未解出画面",
      "协议不支持",
      "黑屏",
      "画面静止",
      "无IPv6网络",
      "无法播放",
  };
  constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kCount; ++i) v.push_back(gbkFromUtf8(kTexts[i]));
    return v;
  }();
  const int n = static_cast<int>(reason);
  // A number outside the table reads as the empty text of None.
  return texts[n >= 0 && n < kCount ? n : 0];
}

CheckReason reasonFromNumber(long long number) {
  // PlayFailed is the upper bound; a reason numbered after it would read back as None until this
  // line names the new last one.
  if (number < 0 || number > static_cast<long long>(CheckReason::PlayFailed)) return CheckReason::None;
  return static_cast<CheckReason>(number);
}

long long utcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string historyLine(const CheckRecord& r) {
  // The division drops the milliseconds: 1999 becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(r.atMs / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
  static const std::string delayLabel = gbkFromUtf8(" 延迟:");
  std::string line = std::string(when) + " UTC " + outcomeWord(r.outcome);
  if (r.outcome == CheckOutcome::Valid) {
    line += delayLabel + formatInteger(r.delayMs) + "MS";
    // One known side is enough to show the size, the other then printing as 0.
    if (r.width > 0 || r.height > 0) line += " " + formatInteger(r.width) + "x" + formatInteger(r.height);
    line += " " + formatInteger(r.bitrate / 1000) + "kbps";
  }
  // Played would only repeat the verdict; AudioOnly is still added to a valid line.
  if (r.reason != CheckReason::None && r.reason != CheckReason::Played) line += " " + reasonText(r.reason);
  return line;
}

}  // namespace tivora
