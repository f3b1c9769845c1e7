// What a run's picture is made of: counts by verdict and by reason, the
// median delay of the valid checks, the run's time as text.
#include <gtest/gtest.h>

#include "checker/run_summary.h"
#include "common/gbk.h"

namespace tivora {
namespace {

TEST(RunSummary, CountsByVerdictAndTheMedianDelayOfTheValidChecks) {
  RunSummaryCollector c;
  const struct {
    const char* verdict;
    const char* reason;
  } rows[] = {{"有效", "正常播放"}, {"有效 20MS 宽:640 高:360", "仅音频"}, {"失效", "地址不存在(404)"},
              {"超时", "无应答"}, {"P2P协议不支持", "协议不支持"}, {"", ""}, {"协议不支持", "协议不支持"},
              {"有效", ""}, {"失效", "连接被拒绝"}};
  for (const auto& r : rows) c.rowFinished(gbkFromUtf8(r.verdict), gbkFromUtf8(r.reason));
  const long long delays[] = {900, 100, 300, 0};  // 0: no frame came, not counted
  for (long long d : delays) {
    CheckRecord r;
    r.outcome = CheckOutcome::Valid;
    r.delayMs = d;
    c.checkStored(r);
  }
  CheckRecord failed;
  failed.outcome = CheckOutcome::Invalid;
  failed.delayMs = 5;
  c.checkStored(failed);
  const CheckRunSummary s = c.summary(12.5, true);
  EXPECT_EQ(s.valid, 3);
  EXPECT_EQ(s.invalid, 2);
  EXPECT_EQ(s.timedOut, 1);
  EXPECT_EQ(s.unchecked, 3);
  EXPECT_EQ(s.total(), 9);
  EXPECT_EQ(s.medianDelayMs, 300);
  EXPECT_EQ(s.elapsedSeconds, 12.5);
  EXPECT_TRUE(s.stopped);
  // The rows that did not play, by reason, most first and then in GBK text
  // order (pinyin for common characters); the valid rows' reasons are not among them.
  const std::vector<std::pair<std::string, int>> reasons = {{gbkFromUtf8("协议不支持"), 2},
                                                            {gbkFromUtf8("地址不存在(404)"), 1},
                                                            {gbkFromUtf8("连接被拒绝"), 1},
                                                            {gbkFromUtf8("无应答"), 1}};
  EXPECT_EQ(s.reasons, reasons);
}

TEST(RunSummary, MedianAndTimeTexts) {
  EXPECT_EQ(medianOf({}), std::nullopt);
  EXPECT_EQ(medianOf({7}), 7);
  EXPECT_EQ(medianOf({4, 1, 3, 2}), 2);  // the lower middle of an even count
  EXPECT_EQ(medianOf({5, 9, 1}), 5);
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0.0秒"}, {12.34, "12.3秒"}, {59.94, "59.9秒"}, {65, "1分05秒"}, {3599.6, "1小时00分00秒"},
               {3725, "1小时02分05秒"}, {-3, "0.0秒"}};
  for (const auto& c : cases) EXPECT_EQ(utf8FromGbk(runTimeText(c.seconds)), c.text) << c.seconds;
}

}  // namespace
}  // namespace tivora
