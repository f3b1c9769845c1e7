// A started program in a fresh folder: the real window, the real store file
// and connection, with message boxes answered and status texts recorded by
// the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "checker/check_state.h"
#include "common/gbk.h"
#include "listview/bulk_filters.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "listview/source_grid.h"
#include "listview/source_grid_view.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora::testing {

// Runs the program's own context, window and store in a temporary folder, with the test in the
// place of the user. SetUp installs the prompt handlers and makes the context; start() must follow
// before the window or the store is used, and it also diverts status texts to the recorder.
// appendRows and storedRows work on the table directly and gridIds reads the grid, so a test can
// compare the two once settle() or waitForJobs() has brought the grid up to date. Recorded texts
// and prepared answers share one mutex. Program texts are GBK, which is why literals pass through
// g().
inline std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// Runs `act` on the first modal window of type W once it is open.
template <typename W>
void whenModalOpens(std::function<void(W*)> act) {
  // Has to be set up before the call that opens the window, because a modal window holds that call
  // until it closes. The timer still fires inside the window's own event loop, and modal windows
  // of another type are passed over.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so that act can process events without being started a second
      // time. The timer is still emitting its signal here, so it is deleted later and not at once.
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

// A row as the table holds it. appendRows ignores the id given and returns the one the store
// assigned; storedRows fills it in.
struct StoredRow {
  long long id = 0;
  std::string name, address, time, verdict;  // GBK
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/tivora-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    files_.storePath = (dir_ / "节目源.mdb").string();
    files_.settingsPath = (dir_ / "pz.ini").string();
    PromptHandlers handlers;
    handlers.message = [this](const std::string& text, MessageButtons buttons) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(text);
      // A box with just an OK button takes nothing from the queue, so answers are prepared for
      // real questions only. A question with no answer left counts as refused.
      if (buttons == MessageButtons::Ok) return true;
      if (confirmAnswers_.empty()) return false;
      const bool answer = confirmAnswers_.front();
      confirmAnswers_.pop_front();
      return answer;
    };
    handlers.textInput = [this](const TextInputRequest& request) {
      std::lock_guard<std::mutex> lock(mutex_);
      inputRequests_.push_back(request);
      // Queued answers are used up first, one per request; the standing answer comes after them
      // and is not used up.
      if (!queuedAnswers_.empty()) {
        std::optional<std::string> next = queuedAnswers_.front();
        queuedAnswers_.pop_front();
        return next;
      }
      std::optional<std::string> answer = typedAnswer_;
      return answer;
    };
    // The handlers hold a pointer to this fixture, so the previous ones are kept for TearDown to
    // put back before the fixture is gone.
    previousPrompts_ = installPromptHandlers(std::move(handlers));
    context_ = std::make_unique<AppContext>();
  }

  void TearDown() override {
    // The window goes first, then the closing step, and the context last. The status line and
    // prompts are detached from this fixture only after that, so texts sent while closing still
    // have somewhere to go.
    window_.reset();
    onMainWindowDestroying();
    context_.reset();
    StatusLine::attach({});
    installPromptHandlers(previousPrompts_);
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  StartupResult start() {
    window_ = std::make_unique<MainWindow>();
    const StartupResult result = onMainWindowCreated(*window_, files_);
    // Events left over from the start are handled before the recorder is attached, so texts sent
    // during startup do not appear in the test's list.
    QApplication::processEvents();
    // From here on the test reads the status texts instead of the strip.
    StatusLine::attach([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      statusTexts_.push_back(text);
    });
    return result;
  }

  // Appends rows through the record layer as an import does; returns their IDs.
  std::vector<long long> appendRows(const std::vector<StoredRow>& rows) {
    std::vector<long long> ids;
    RecordCursor cursor;
    EXPECT_TRUE(cursor.Open(g("电视直播源"), SourceStore(), false));
    cursor.MoveLast();
    for (const StoredRow& row : rows) {
      // The new ID is read back after AddNew and before Update, so it is known as soon as the row
      // is added. Update is called once, after the last row.
      EXPECT_TRUE(cursor.AddNew());
      cursor.SetField(g("节目名称"), row.name);
      cursor.SetField(g("直播地址"), row.address);
      cursor.SetField(g("添加时间"), row.time);
      if (!row.verdict.empty()) cursor.SetField(g("检测信息"), row.verdict);
      ids.push_back(cursor.GetField("ID").asInteger());
    }
    EXPECT_TRUE(cursor.Update());
    cursor.Close();
    return ids;
  }

  // The table's rows in ascending ID order.
  std::vector<StoredRow> storedRows() {
    std::vector<StoredRow> rows;
    RecordCursor cursor;
    // Sorted downwards but walked from the last record back to the first: IDs 3, 2, 1 are read as
    // 1, 2, 3. A table that cannot be opened gives an empty list.
    if (!cursor.Open(g("select * from 电视直播源 order by ID desc"), SourceStore(), true)) return rows;
    const long long n = cursor.RecordCount();
    cursor.MoveLast();
    for (long long i = 0; i < n; ++i) {
      StoredRow r;
      r.id = cursor.GetField("ID").asInteger();
      r.name = cursor.GetField(g("节目名称")).asText();
      r.address = cursor.GetField(g("直播地址")).asText();
      r.time = cursor.GetField(g("添加时间")).asText();
      r.verdict = cursor.GetField(g("检测信息")).asText();
      rows.push_back(r);
      cursor.MovePrevious();
    }
    return rows;
  }

  // The grid's hidden IDs (column 6), top to bottom.
  std::vector<std::string> gridIds() {
    std::vector<std::string> ids;
    // Row 0 is the header, so an empty grid has a rowCount of 1 and gives no IDs.
    for (int r = 1; r < sourceGrid().rowCount(); ++r) ids.push_back(sourceGrid().cellText(r, 6));
    return ids;
  }

  // The grid's rows, each ID once and in order, are the store's rows.
  void expectGridIsStore() {
    std::vector<std::string> stored;
    for (const StoredRow& r : storedRows()) stored.push_back(std::to_string(r.id));
    EXPECT_EQ(gridIds(), stored);
  }

  void settle() {
    // The first pass lets queued work reach the grid model, which holds changes back; those are
    // then applied at once, and the second pass lets the view react to them.
    QApplication::processEvents();
    window_->grid()->gridModel()->applyPendingChanges();
    QApplication::processEvents();
  }

  // Gives up silently after the timeout, so the caller has to check the result itself. Events are
  // processed meanwhile, without which work posted to this thread could not finish.
  void waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // Until the program's jobs (imports, deletes, exports) have ended.
  void waitForJobs(int timeoutMs = 20000) {
    waitUntil([&] { return context_->jobs.running() == 0; }, timeoutMs);
    // A job that has ended may still have row changes waiting in the grid model.
    settle();
  }

  // Takes the texts out as well as returning them, so a call just before an action drops what came
  // earlier.
  std::vector<std::string> takeStatusTexts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    texts.swap(statusTexts_);
    return texts;
  }
  std::vector<std::string> takeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    texts.swap(messages_);
    return texts;
  }
  // Must be called before the action that asks, as the handler answers at once and does not wait.
  void answerConfirm(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    confirmAnswers_.push_back(ok);
  }
  void answerTextInput(std::optional<std::string> typed) {
    std::lock_guard<std::mutex> lock(mutex_);
    typedAnswer_ = std::move(typed);
  }
  // Answers for the next text inputs, one each, before the standing answer.
  void queueTextInputs(std::vector<std::optional<std::string>> typed) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : typed) queuedAnswers_.push_back(std::move(t));
  }

  std::filesystem::path dir_;
  ProgramFiles files_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<MainWindow> window_;
  // Guards the recorded texts and requests and the prepared answers below.
  std::mutex mutex_;
  std::vector<std::string> statusTexts_;
  std::vector<std::string> messages_;
  std::deque<bool> confirmAnswers_;
  std::optional<std::string> typedAnswer_;
  std::deque<std::optional<std::string>> queuedAnswers_;
  std::vector<TextInputRequest> inputRequests_;
  PromptHandlers previousPrompts_;
};

}  // namespace tivora::testing
