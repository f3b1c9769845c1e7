#include "store/sidecar/check_history.h"

#include <chrono>
#include <ctime>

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

long long utcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string historyLine(const CheckRecord& r) {
  const std::time_t seconds = static_cast<std::time_t>(r.atMs / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
  static const std::string delayLabel = gbkFromUtf8(" 延迟:");
  std::string line = std::string(when) + " UTC " + outcomeWord(r.outcome);
  if (r.outcome == CheckOutcome::Valid) {
    line += delayLabel + formatInteger(r.delayMs) + "MS";
    if (r.width > 0 || r.height > 0) line += " " + formatInteger(r.width) + "x" + formatInteger(r.height);
    line += " " + formatInteger(r.bitrate / 1000) + "kbps";
  }
  return line;
}

}  // namespace tivora
