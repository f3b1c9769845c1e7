/*
 * Exercises the path from the static StatusLine calls to a StatusLineWidget attached as their
 * receiver. A text set on the UI thread is expected in the strip at once, while one from another
 * thread waits until events are processed, so the tests either pump the event loop or deliberately
 * don't. The count of texts shown and the fade step tell a repeated, merged or dropped text apart
 * where the text alone could not. StatusLine is shared by all the tests, so each one attaches its
 * own strip before the texts it expects to see.
 */
#include "uikit/status_line_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <thread>
#include <vector>

#include "common/gbk.h"
#include "uikit/bridge/status_line.h"

namespace tivora::kit {
namespace {

// Pumps events on the calling thread, which lets queued texts and fade timers run. A timeout is
// not reported, so callers check the condition again afterwards.
void waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The text is set while nothing is attached. Attaching a strip later must not replay it, so the
// count stays 0 even after events have run.
TEST(StatusLine, TextsBeforeAWidgetExistAreDroppedQuietly) {
  StatusLine::attach({});
  StatusLine::SetText(gbkFromUtf8("无处显示"));
  // Declared before the strip here and in the other tests: the strip is then destroyed first and
  // leaves its parent, which would otherwise delete an object on the stack.
  QWidget host;
  StatusLineWidget strip(&host);
  strip.attachToStatusLine();
  QApplication::processEvents();
  EXPECT_EQ(strip.textsShown(), 0);
  EXPECT_TRUE(strip.text().isEmpty());
}

TEST(StatusLine, EverySetTextFadesInEvenWhenTheTextIsTheSame) {
  QWidget host;
  StatusLineWidget strip(&host);
  strip.attachToStatusLine();
  for (int round = 1; round <= 2; ++round) {
    StatusLine::SetText(gbkFromUtf8("列表清理完成"));
    // Both rounds set the same text, so only the count shows that the second one arrived.
    waitUntil([&] { return strip.textsShown() == round; });
    EXPECT_EQ(strip.text(), QStringLiteral("列表清理完成"));
    EXPECT_LT(strip.fadeStep(), StatusLineWidget::kFadeSteps);
    // The fade has to finish before the next round, or a low step there could be left over from
    // this one.
    waitUntil([&] { return strip.fadeStep() == StatusLineWidget::kFadeSteps; });
    EXPECT_EQ(strip.fadeStep(), StatusLineWidget::kFadeSteps);
  }
  EXPECT_EQ(strip.textsShown(), 2);
}

TEST(StatusLine, ALongTextIsShortenedWithAMarkAndShownWholeInTheTooltip) {
  QWidget host;
  StatusLineWidget strip(&host);
  host.resize(800, 40);
  strip.resize(300, 24);
  host.show();
  strip.attachToStatusLine();
  const QString whole = QStringLiteral("节目源导入失败！ 已导入:3条 共5条 错误信息:无法写入“/home/user/节目源.mdb”：磁盘空间不足");
  StatusLine::SetText(gbkFromUtf8(whole.toStdString()));
  EXPECT_EQ(strip.text(), whole);
  EXPECT_NE(strip.drawnText(), whole);
  // 0x2026 is the single ellipsis character.
  EXPECT_TRUE(strip.drawnText().endsWith(QChar(0x2026)));
  EXPECT_EQ(strip.toolTip(), whole);
  // Wide enough, the whole text is drawn and no tooltip is needed.
  strip.resize(strip.fontMetrics().horizontalAdvance(whole) + 40, 24);
  EXPECT_EQ(strip.drawnText(), whole);
  EXPECT_TRUE(strip.toolTip().isEmpty());
  StatusLine::SetText(gbkFromUtf8("完成"));
  EXPECT_EQ(strip.drawnText(), QStringLiteral("完成"));
  EXPECT_TRUE(strip.toolTip().isEmpty());
}

TEST(StatusLine, APermanentTextStaysAtTheRightWhileTextsComeAndGo) {
  QWidget host;
  StatusLineWidget strip(&host);
  host.resize(800, 40);
  host.show();
  strip.attachToStatusLine();
  const QString text = QStringLiteral("已导入:3条 共5条");
  const QString permanent = QStringLiteral("共享列表: http://127.0.0.1:8080/live.m3u");
  // The widths come from the strip's own font, so the test holds whatever font is installed. With
  // a text 120 wide and a permanent part of 300, the strip becomes 16 + 300 + 60 = 376: ample for
  // the text alone, too narrow for both.
  const int textWidth = strip.fontMetrics().horizontalAdvance(text);
  const int permanentWidth = strip.fontMetrics().horizontalAdvance(permanent) + StatusLineWidget::kPermanentGap;
  // Room for the permanent text and half the other.
  strip.resize(16 + permanentWidth + textWidth / 2, 24);
  StatusLine::SetText(gbkFromUtf8(text.toStdString()));
  EXPECT_EQ(strip.drawnText(), text);
  strip.setPermanentText(permanent);
  // The text gives up room to it and is shown whole in the tooltip.
  EXPECT_TRUE(strip.drawnText().endsWith(QChar(0x2026))) << strip.drawnText().toStdString();
  EXPECT_EQ(strip.toolTip(), text);
  // Adds a full text width to the half already there, so both texts now fit side by side.
  strip.resize(strip.width() + textWidth, 24);
  StatusLine::SetText(gbkFromUtf8("完成"));
  EXPECT_EQ(strip.permanentText(), permanent);
  StatusLine::SetText(gbkFromUtf8(text.toStdString()));
  EXPECT_EQ(strip.drawnText(), text);
  strip.setPermanentText({});
  EXPECT_TRUE(strip.permanentText().isEmpty());
  EXPECT_EQ(strip.drawnText(), text);
}

TEST(StatusLine, TextsFromWorkerThreadsReachTheStripOnTheUiThread) {
  QWidget host;
  StatusLineWidget strip(&host);
  strip.attachToStatusLine();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) StatusLine::SetText("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  // All four workers must be done before "last" is sent, or one of their texts could be queued
  // after it and end up in the strip.
  for (std::thread& t : threads) t.join();
  std::thread([] { StatusLine::SetText("last"); }).join();
  // 4 threads with 50 texts each, plus "last", make 201: texts set with SetText are each shown,
  // never merged.
  waitUntil([&] { return strip.textsShown() == 201; });
  EXPECT_EQ(strip.textsShown(), 201);
  EXPECT_EQ(strip.text(), QStringLiteral("last"));
}

TEST(StatusLine, ProgressTextsReplaceTheLineWithoutTheFadeAndOnlyTheLatestWaitsForTheUiThread) {
  QWidget host;
  StatusLineWidget strip(&host);
  strip.attachToStatusLine();
  StatusLine::SetText(gbkFromUtf8("开始"));
  waitUntil([&] { return strip.fadeStep() == StatusLineWidget::kFadeSteps; });
  // Taken once the opening text has fully faded in, so the difference below counts progress texts
  // alone.
  const int before = strip.textsShown();
  // A run counting on fast from its own thread: one hand-off, the last text.
  std::thread([] {
    for (int i = 0; i < 500; ++i) StatusLine::SetProgressText("n " + std::to_string(i));
  }).join();
  waitUntil([&] { return strip.text() == QStringLiteral("n 499"); });
  EXPECT_EQ(strip.text(), QStringLiteral("n 499"));
  EXPECT_EQ(strip.fadeStep(), StatusLineWidget::kFadeSteps);
  // 500 progress texts may add at most 2 to the count; handing over each one would add 500.
  EXPECT_LE(strip.textsShown() - before, 2);
  // On the UI thread at once, still without the fade; a faded text after it fades.
  StatusLine::SetProgressText("n 500");
  EXPECT_EQ(strip.text(), QStringLiteral("n 500"));
  EXPECT_EQ(strip.fadeStep(), StatusLineWidget::kFadeSteps);
  StatusLine::SetText(gbkFromUtf8("完毕"));
  EXPECT_LT(strip.fadeStep(), StatusLineWidget::kFadeSteps);
}

TEST(StatusLine, ATextSetOnTheUiThreadShowsAtOnceAndAnOlderQueuedTextDoesNotHideIt) {
  QWidget host;
  StatusLineWidget strip(&host);
  strip.attachToStatusLine();
  // Joined at once, so the worker's text is certainly queued before the next one is set.
  std::thread([] { StatusLine::SetText("older, from a worker"); }).join();
  StatusLine::SetText(gbkFromUtf8("删除节目源中 请勿操作其他功能！"));
  // No event has been processed: a long task that follows keeps this text up.
  EXPECT_EQ(strip.text(), QStringLiteral("删除节目源中 请勿操作其他功能！"));
  EXPECT_EQ(strip.shownText(), strip.text());
  QApplication::processEvents();
  EXPECT_EQ(strip.text(), QStringLiteral("删除节目源中 请勿操作其他功能！"));
  // A count of 1 shows that the older text was dropped when its event ran, not shown briefly and
  // replaced.
  EXPECT_EQ(strip.textsShown(), 1);
}

TEST(StatusLine, ADestroyedStripNoLongerReceives) {
  {
    QWidget host;
    StatusLineWidget strip(&host);
    strip.attachToStatusLine();
  }
  StatusLine::SetText("after");  // must not reach freed memory
  QApplication::processEvents();
  // There is no strip left to inspect; getting here without a crash is the result.
  SUCCEED();
}

}  // namespace
}  // namespace tivora::kit
