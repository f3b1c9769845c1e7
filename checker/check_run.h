// The check run: walks the rows a CheckMode covers, probes each address,
// and gives every probed row one verdict.
//
// The run reads its rows and writes its texts through CheckRows, so the
// program (the grid and the store) and the command-line companion (the
// store alone) run the same engine. Rows are known by record ID throughout:
// a verdict goes to the row of the probe that earned it, and a verdict for
// a row deleted meanwhile is dropped.
//
// The verdicts: "有效" only once the probe has decoded at least one audio or
// video frame after the Playing notification (optionally with the delay to
// Playing, " NMS", and the picture size, " 宽:W 高:H"); "失效" when an error,
// a stop or the end of the stream came first; "超时" when neither came
// within checkWaitMs of the pick. The first verdict of a probe stands; the
// size step only appends its suffix to a valid one.
//
// One engine plays Settings::parallelChecks probes at once (one is a run
// with a single slot). Rows are taken from a queue of work items in the
// run's order (check_order.h; a run with one slot keeps list order, which
// takes as long): first the rows whose latest check waited the
// whole wait, then the rows the history knows nothing of, then the ones that
// played, then the ones that failed at once; HLS playlists first within a
// class, list order within that; rows added during the run follow. A row is read afresh when its turn comes;
// one gone, or no longer covered, is passed. A slot is free again the moment its row's verdict is known (and
// its size step, when due, is done): the probe's notifications wake the
// engine, and its player is released by other jobs meanwhile. At most
// CheckRunLimits::perHost probes play from one host, so a long list from
// one server is not taken for an attack; a row whose host is full lets the
// next rows of other hosts go first.
//
// A row that failed or timed out is looked at again once every first look
// has started (the ones that timed out first, each class in list order),
// at most Settings::recheckCount times, each with twice the
// wait of the look before; every look is one check in the history, and the
// stored verdict is the best of them (有效, then 超时, then 失效). A failed
// http(s) probe is followed by one small request for the server's status:
// a host that answers 429 or 503 is left alone for a while (its Retry-After,
// seconds or a date, within 1-30 s, else 5 s) while other hosts' rows go first, and the refused
// row waits for a later look, within the same count, instead of being
// stored as 失效. A stop starts no later look; a row deleted meanwhile gets
// none.
//
// Thread safety: runCheck runs on one job thread of `runner`, which alone
// starts, watches and judges the probes and alone calls CheckRows; the
// players are released on further jobs of the same runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checker/check_order.h"
#include "checker/check_state.h"
#include "checker/http_answer.h"
#include "checker/probe.h"
#include "common/job_runner.h"
#include "store/sidecar/check_history.h"
#include "store/store_status.h"

struct libvlc_instance_t;

namespace tivora {

// A row as the run sees it (texts in GBK).
struct CheckRow {
  long long id = 0;
  int position = 0;  // where the row stands in its list, from 1
  bool checked = false;
  std::string name;
  std::string address;
  std::string verdict;
  // libvlc media options its probe starts with (":http-user-agent=…"):
  // the headers the source is played with.
  std::vector<std::string> mediaOptions;
};

// Whether a row is one `mode` covers.
bool checkModeCovers(CheckMode mode, const CheckRow& row);

// What became of one row of a run, as the engine saw it.
enum class VerdictKind { None, Valid, Invalid, TimedOut, NotProbed };

// Why a row's turn ended as it did: the code the history keeps, the HTTP
// status the server answered (0 when none was asked or came) and the
// short text users read (GBK, reasonText of the code).
struct RowReason {
  CheckReason code = CheckReason::None;
  int httpStatus = 0;
  std::string text;
};

struct RowOutcome {
  VerdictKind verdict = VerdictKind::None;  // None: a stop came first
  std::string text;              // the row's final text (empty without a verdict)
  int attempt = 1;               // the row's turn in this run, from 1
  long long waitMs = 0;          // how long this turn could wait for a verdict
  std::uint64_t pickMs = 0;      // uptime when the row was picked
  std::uint64_t verdictMs = 0;   // uptime when its verdict was known; 0 without one
  long long playingDelayMs = 0;  // from play to the Playing notification
  ProbeMeasure measured;         // of a valid row's stream
  RowReason reason;              // why; None only without a verdict

  // From pick to verdict; -1 without a verdict.
  long long msToVerdict() const {
    return verdictMs >= pickMs && verdictMs != 0 ? static_cast<long long>(verdictMs - pickMs) : -1;
  }
};

// Where a run takes its rows and where its texts go.
class CheckRows {
 public:
  virtual ~CheckRows() = default;
  // The first row `mode` covers after the row of `afterId` (from the top
  // for 0). A row deleted meanwhile is passed by ID order.
  virtual std::optional<CheckRow> nextRow(long long afterId, CheckMode mode) = 0;
  // How many rows `mode` covers now (what the progress text counts to).
  virtual int countRows(CheckMode mode);
  // The rows `mode` covers now, in list order, each with its latest checks
  // (of its ID and address both): what a run orders its rows by. The
  // default walks nextRow and knows no checks.
  virtual std::vector<PlannedRow> planRows(CheckMode mode);
  // The row of `id` as it is now, whatever it shows; nothing when it is gone.
  virtual std::optional<CheckRow> rowById(long long id);
  // Shows a text that is not stored ("检测中...", "P2P协议不支持", "协议不支持").
  virtual void showMark(long long id, const std::string& text, std::uint32_t colour) = 0;
  // Stores a verdict, then shows it, as one unit. NotFound when the row is
  // gone (nothing shown); any other failure means the store kept its old
  // text, and the row shows that it was not stored.
  virtual StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t colour) = 0;
  // Keeps one check of a row whose verdict was stored (the history), at
  // most `keepPerSource` of its source. Rows with nowhere to keep it succeed.
  virtual StoreStatus recordCheck(const CheckRecord& record, int keepPerSource) {
    (void)record;
    (void)keepPerSource;
    return {};
  }
  // The run is done with a row; `outcome.text` is its final verdict (empty
  // when it got none, as after a stop).
  virtual void rowFinished(const CheckRow& row, const RowOutcome& outcome) {
    (void)row;
    (void)outcome;
  }
  // The row a run has just started to probe, for a view that follows it.
  virtual void nowChecking(long long id) { (void)id; }
};

// Probes playing at once from one host, unless the caller says otherwise.
constexpr int kProbesPerHost = 4;

struct CheckRunLimits {
  CheckRunLimits() = default;
  explicit CheckRunLimits(int hostLimit) : perHost(hostLimit) {}
  int perHost = kProbesPerHost;
  // The small request after a failed probe of an http(s) address. Empty: a
  // real one (diagnoseFailure) when the run plays real probes, none when the
  // caller gives probes of its own.
  std::function<HttpAnswer(const CheckRow&)> askAnswer;
};

// The host of a stream address in lower case, without user and port
// ("HTTP://u@Tv.Example:8080/x" gives "tv.example"); empty when the
// address names none.
std::string hostOfAddress(const std::string& address);

// Starts the probe of one address; tests put a recorder in libvlc's place.
// Nothing stands for an address libvlc cannot play.
class Probe;
using ProbeOpener = std::function<std::unique_ptr<Probe>(const std::string& address, bool oneDecoderThread)>;

struct CheckRunOutcome {
  int count = 0;          // rows picked, the rows not probed included
  bool stopped = false;   // a stop ended the run before its last row
  int unsaved = 0;        // rows whose last verdict the store did not take
  StoreStatus firstStoreFailure;  // the first verdict write that failed
  int historyMissed = 0;  // stored verdicts whose check the history did not keep
  StoreStatus firstHistoryFailure;
};

// Marks a run as begun in checkState() (what startCheckRun does before its
// job starts). False when a run is still active.
bool beginCheckRun(CheckMode mode);

// The run itself, on the calling job thread; the engine draws into
// `surface` (0: nowhere). Reads the settings afresh for each row. While it
// runs the status line reads "正在检测节目: NAME   当前已检测: n/N   已用 M:SS"
// (n rows with their first verdict of the N the mode covers; "   复检 k/M"
// after n/N once later looks are queued; "   预计剩余 H:MM:SS" once 20 are
// done), replaced in place without the fade. Ends when the rows
// run out, `stop` is asked or checkState().stopRequested is set; then shows
// "节目源检测完毕！  共检测:N条", or after a stop "检测已停止  已检测:n/N条"
// (either followed by the count of verdicts not stored, and by a note when
// the history missed checks), and marks the run ended. The first verdict
// the store refuses, and the first check the history could not keep, are
// reported on the status line at once. How many probes play at once comes
// from the settings when the run starts.
// Only network addresses (isNetworkAddress) are probed, through `opener`
// when one is given; the others show p2pText() or unsupportedText().
CheckRunOutcome runCheck(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface,
                         JobRunner& runner, const StopToken& stop, const CheckRunLimits& limits = {},
                         const ProbeOpener& opener = {});

// The verdict texts (GBK).
const std::string& checkingText();
const std::string& p2pText();
const std::string& unsupportedText();
// Shown, not stored, for an IPv6 address on a machine without IPv6.
const std::string& noIpv6Text();
const std::string& validText();
const std::string& invalidText();
const std::string& timeoutText();
// The head of the status text shown when a verdict could not be stored.
const std::string& checkStoreFailedText();
// "N 条检测结果未能保存" for `count` rows.
std::string unsavedVerdictsText(int count);
// The head of the status text shown when a check could not go to the
// history ("检测历史未能保存: "), and the final text's note that some did
// not ("检测历史未完整保存").
const std::string& checkHistoryFailedText();
const std::string& historyNotKeptText();
// "正在检测节目: NAME   当前已检测: n/N   已用 M:SS" (with the estimate of the
// time left once 20 rows are done) and "检测已停止  已检测:n/N条".
// While later looks run, "   复检 k/M" follows n/N: k of the M looks queued so far are done.
std::string checkProgressText(const std::string& name, int done, int total, std::uint64_t elapsedMs,
                              int rechecked = 0, int rechecks = 0);
// The mark of a row whose host refused for load, looked at again later ("主机繁忙,稍后复检").
const std::string& refusedLaterText();
std::string checkStoppedText(int done, int total);
// "0:42" under an hour, "1:10:00" from an hour on.
std::string clockText(std::uint64_t ms);

}  // namespace tivora
