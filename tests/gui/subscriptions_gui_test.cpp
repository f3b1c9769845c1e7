// Subscriptions in the running program: a source of a subscription that the
// user deleted through the menu stays deleted through 更新全部订阅, and comes
// back through 管理订阅's 重新添加已删除的.
#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/commands.h"
#include "app_fixture.h"
#include "import/subscriptions.h"
#include "store/source_repository.h"
#include "tests/support/local_http_server.h"

namespace tivora::testing {
namespace {

class SubscriptionsGui : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
  }
  // The one message an update ends with (UTF-8).
  std::string updateMessage() {
    waitForJobs();
    const std::vector<std::string> messages = takeMessages();
    return messages.empty() ? std::string() : utf8FromGbk(messages.back());
  }
};

TEST_F(SubscriptionsGui, ADeletedSourceStaysDeletedUntilItIsAskedBack) {
  testsupport::LocalHttpServer server;
  server.reply("/l.txt", 200, "A,http://x/a\nB,http://x/b\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(SourceStore(), server.url("/l.txt"), &added));
  updateSubscriptions();
  EXPECT_NE(updateMessage().find("新增 2 条"), std::string::npos);
  std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 2u);
  expectGridIsStore();

  // 删除全部失效节目源 takes B out.
  ASSERT_TRUE(SourceRepository(SourceStore()).updateVerdict(rows[1].id, g("失效")));
  answerConfirm(true);
  deleteInvalidSources();
  settle();
  ASSERT_EQ(storedRows().size(), 1u);

  updateSubscriptions();
  const std::string again = updateMessage();
  EXPECT_NE(again.find("新增 0 条，已有 1 条，已删除的 1 条未加回"), std::string::npos) << again;
  ASSERT_EQ(storedRows().size(), 1u);

  // 管理订阅 shows the deleted count and brings B back on request.
  bool clicked = false;
  std::string before, after;
  whenModalOpens<QDialog>([&](QDialog* dialog) {
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("订阅列表"));
    auto* readd = dialog->findChild<QPushButton*>(QStringLiteral("重新添加按钮"));
    if (list == nullptr || readd == nullptr || list->count() != 1) {
      dialog->reject();
      return;
    }
    before = list->item(0)->text().toStdString();
    list->setCurrentRow(0);
    QTest::mouseClick(readd, Qt::LeftButton);
    clicked = true;
    waitForJobs();
    QApplication::processEvents();
    after = list->count() == 1 ? list->item(0)->text().toStdString() : std::string();
    dialog->accept();
  });
  manageSubscriptions();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(before, server.url("/l.txt") + "（已删除 1 条）");
  EXPECT_EQ(after, server.url("/l.txt"));
  const std::string back = updateMessage();
  EXPECT_NE(back.find("新增 1 条"), std::string::npos) << back;
  rows = storedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].address, "http://x/b");
  settle();
  expectGridIsStore();
}

}  // namespace
}  // namespace tivora::testing
