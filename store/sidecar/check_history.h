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

// Why a check ended as it did. Persisted as these numbers in the history;
// None stands for checks made before reasons were kept.
enum class CheckReason : int {
  None = 0,
  Played = 1,             // 有效: pictures (or sound) decoded
  AudioOnly = 2,          // 有效 with sound and no picture
  Refused = 3,            // the server refused the connection
  NameUnresolved = 4,     // the host name did not resolve
  TlsFailed = 5,          // the TLS handshake failed
  AccessDenied = 6,       // HTTP 403 or 451, often a regional block
  NotFound = 7,           // HTTP 404
  ServerError = 8,        // HTTP 5xx
  TooManyRequests = 9,    // HTTP 429
  HttpError = 10,         // another HTTP status of 400 and up
  NoAnswer = 11,          // nothing came back within the wait
  Stalled = 12,           // the stream began, then stopped coming
  WebPage = 13,           // a web page, not a stream
  NotAStream = 14,        // bytes that are no stream
  PlaylistEmpty = 15,     // a playlist without a segment that plays
  NoPicture = 16,         // a video track, but no picture decoded
  Unsupported = 17,       // a protocol the probe cannot play
  BlackPicture = 18,      // every picture one colour (with the picture check)
  FrozenPicture = 19,     // pictures that never change (with the picture check)
  NoIpv6 = 20,            // an IPv6 address on a machine without IPv6
  PlayFailed = 21,        // libvlc failed it, and nothing more is known
};

// The short Chinese text of a reason (GBK); empty for None.
const std::string& reasonText(CheckReason reason);
// A reason read back from the sidecar; None for a number that is none.
CheckReason reasonFromNumber(long long number);

struct CheckRecord {
  long long id = 0;          // the record's ID in the source table
  long long addressKey = 0;  // addressKey() of its address at the check
  long long atMs = 0;        // UTC, milliseconds since 1970
  CheckOutcome outcome = CheckOutcome::Invalid;
  long long delayMs = 0;     // play to the first decoded frame; 0 when none came
  int width = 0;             // picture size, 0 when unknown
  int height = 0;
  long long bitrate = 0;     // bits per second while it played; 0 when it never played
  CheckReason reason = CheckReason::None;  // since schema 7
};

// Now as CheckRecord::atMs counts it.
long long utcNowMs();

// One history line as the companion and the grid's tooltip show it (GBK):
// "2026-12-16 18:20:05 有效 延迟:350MS 640x360 1200kbps", followed by the
// reason where it says more than the verdict ("失效 地址不存在(404)").
std::string historyLine(const CheckRecord& record);

}  // namespace tivora
