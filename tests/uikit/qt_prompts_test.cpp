// The on-screen message boxes: caption, text, buttons, modality, and calls
// from worker threads reaching the UI thread.
#include "uikit/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common/gbk.h"
#include "uikit/bridge/prompts.h"

namespace tivora::kit {
namespace {

// Filled while the box is open, because the box can no longer be asked once the blocking prompt
// call has returned.
struct SeenBox {
  QString title, text;
  QStringList buttons;
  bool modal = false;
};

// Answers the next modal dialog once it is up by clicking the button whose
// role is `role` (or by filling and accepting an input dialog).
void answerNextBox(SeenBox* seen, QMessageBox::ButtonRole role) {
  // The prompt blocks in its own event loop, so this timer has to be armed before the prompt is
  // called; it then fires inside that loop.
  QTimer::singleShot(20, [seen, role] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      // A box that is not up yet gets another 20 ms. The retries keep the pointer, so `seen` has
      // to outlive them.
      answerNextBox(seen, role);
      return;
    }
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->modal = box->windowModality() == Qt::ApplicationModal;
    for (QAbstractButton* b : box->buttons()) {
      seen->buttons << b->text();
      // The loop goes on after the click, so the buttons behind the clicked one are listed too.
      if (box->buttonRole(b) == role) b->click();
    }
  });
}

class WidgetPrompts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing an empty set hands back the handlers in force, which TearDown restores for the
    // tests that follow.
    previous_ = installPromptHandlers({});
    installWidgetPrompts();
  }
  void TearDown() override { installPromptHandlers(previous_); }
  PromptHandlers previous_;
};

TEST_F(WidgetPrompts, AMessageHasTheCaptionAndOneButton) {
  SeenBox seen;
  answerNextBox(&seen, QMessageBox::AcceptRole);
  showMessage(gbkFromUtf8("播放器初始化失败！"));
  EXPECT_EQ(seen.title, QStringLiteral("信息："));
  EXPECT_EQ(seen.text, QStringLiteral("播放器初始化失败！"));
  EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("确定")});
  EXPECT_TRUE(seen.modal);
}

TEST_F(WidgetPrompts, AConfirmationIsOkOrCancel) {
  for (const auto role : {QMessageBox::AcceptRole, QMessageBox::RejectRole}) {
    SeenBox seen;
    answerNextBox(&seen, role);
    const bool ok = askOkCancel(gbkFromUtf8("确定该操作吗？(不可恢复！)"));
    EXPECT_EQ(ok, role == QMessageBox::AcceptRole);
    // No Qt catalogue is loaded here: the box names its buttons itself.
    seen.buttons.sort();
    // Both lists are sorted, so the check holds whatever order the box lists its buttons in.
    QStringList expected{QStringLiteral("确定"), QStringLiteral("取消")};
    expected.sort();
    EXPECT_EQ(seen.buttons, expected);
    EXPECT_EQ(seen.title, QStringLiteral("信息："));
  }
}

TEST_F(WidgetPrompts, AWorkerThreadWaitsForTheAnswerGivenOnTheUiThread) {
  SeenBox seen;
  answerNextBox(&seen, QMessageBox::AcceptRole);
  // -1 means no answer yet; the worker stores 1 for OK and 0 for cancel.
  std::atomic<int> result{-1};
  std::thread worker([&] { result = askOkCancel("from a worker") ? 1 : 0; });
  while (result.load() < 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // Joined only once the answer is in: an earlier join would block the thread that has to show the
  // box, and each would wait for the other.
  worker.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(seen.text, QStringLiteral("from a worker"));
}

TEST_F(WidgetPrompts, TheTextInputShowsItsTextsAndReturnsWhatWasTyped) {
  QString title, label, ok, cancel;
  // The locals can be captured by reference because askText returns only after this callback has
  // closed the dialog.
  QTimer::singleShot(20, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    label = dialog->labelText();
    ok = dialog->okButtonText();
    cancel = dialog->cancelButtonText();
    dialog->setTextValue(QStringLiteral("ok"));
    dialog->accept();
  });
  const std::optional<std::string> typed =
      askText({gbkFromUtf8("高级操作"), gbkFromUtf8("输入 OK"), gbkFromUtf8("确认输入(&O)"), gbkFromUtf8("取消(&C)")});
  EXPECT_EQ(typed, std::optional<std::string>("ok"));
  EXPECT_EQ(title, QStringLiteral("高级操作"));
  EXPECT_EQ(label, QStringLiteral("输入 OK"));
  // The '&' that marks the shortcut letter stays in the button text, so it is part of the
  // comparison.
  EXPECT_EQ(ok, QStringLiteral("确认输入(&O)"));
  EXPECT_EQ(cancel, QStringLiteral("取消(&C)"));

  QTimer::singleShot(20, [] {
    if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  // Cancelling gives no value at all, which a caller can tell from an empty text that was
  // accepted.
  EXPECT_FALSE(askText({"t", "p", "o", "c"}).has_value());
}

TEST(QtCatalogue, WhenInstalledQtsOwnDialogsSpeakChinese) {
  // Qt's translations come as a separate package, so a machine without them skips the test instead
  // of failing it.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm"))) {
    GTEST_SKIP() << "qt6-translations-l10n is not installed";
  }
  QTranslator* translator = loadQtCatalogue();
  ASSERT_NE(translator, nullptr);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
  // Taken out again because the application is shared: the confirmation test above counts on no Qt
  // catalogue being loaded.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

}  // namespace
}  // namespace tivora::kit
