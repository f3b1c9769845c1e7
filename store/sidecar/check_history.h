// What the sidecar remembers of each check of a source: when, with what
// outcome, and what the probe measured. The stored verdict text keeps its
// own format for the readers of the table; this is the program's own record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sidecar/recent_outcomes.h"

namespace tivora {

// The outcome a stored verdict text stands for (GBK: "失效", "超时", or a
// text containing "有效"); nothing for any other text.
std::optional<CheckOutcome> outcomeOfVerdict(std::string_view verdict);
// The verdict word of an outcome (GBK).
const std::string& outcomeWord(CheckOutcome outcome);

struct CheckRecord {
  long long id = 0;          // the record's ID in the source table
  long long addressKey = 0;  // addressKey() of its address at the check
  long long atMs = 0;        // UTC, milliseconds since 1970
  CheckOutcome outcome = CheckOutcome::Invalid;
  long long delayMs = 0;     // play to the first decoded frame; 0 when none came
  int width = 0;             // picture size, 0 when unknown
  int height = 0;
  long long bitrate = 0;     // bits per second while it played; 0 when it never played
};

// Now as CheckRecord::atMs counts it.
long long utcNowMs();

// One history line as the companion and the grid's tooltip show it (GBK):
// "2026-12-16 18:20:05 有效 延迟:350MS 640x360 1200kbps".
std::string historyLine(const CheckRecord& record);

}  // namespace tivora
