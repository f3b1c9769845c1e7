// Groups in the grid, the line label's tooltip, finding a source, and the
// sidecar kept in step with the table by deletes, filters and clearing: the
// real window over a real store and its sidecar.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>
#include <fstream>

#include "app/find_bar.h"
#include "app_fixture.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"

namespace tivora::testing {
namespace {

class GroupsAndFind : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
  }
  void importText(const std::string& utf8) {
    std::string path, error;
    ASSERT_TRUE(writeHandOverFile(gbkFromUtf8(utf8), &path, &error)) << error;
    ASSERT_TRUE(startTextImport(path));
    waitForJobs();
  }
  // The IDs the sidecar keeps a group for.
  std::vector<long long> idsWithGroups() {
    std::vector<long long> ids;
    SourceGroups groups;
    EXPECT_TRUE(sidecarLoadGroups(SourceStore(), &groups));
    for (const StoredRow& r : storedRows()) {
      if (!groups.groupOf(r.id, r.address).empty()) ids.push_back(r.id);
    }
    return ids;
  }
  std::size_t sidecarEntries() {
    SourceGroups groups;
    EXPECT_TRUE(sidecarLoadGroups(SourceStore(), &groups));
    return groups.size();
  }
};

TEST_F(GroupsAndFind, GroupsShowInTheirColumnAndLeaveWithTheirRows) {
  importText(
      "甲,http://a/1\n"
      "央视频道,#genre#\n"
      "CCTV1,http://c/1$线路1#http://c/2\n"
      "CCTV2,http://c/3\n"
      "卫视频道,#genre#\n"
      "湖南,http://h/1\n"
      "浙江,http://z/1\n");
  ASSERT_EQ(sourceGrid().rowCount(), 7);
  const char* groups[] = {"", "央视频道", "央视频道", "央视频道", "卫视频道", "卫视频道"};
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(utf8FromGbk(sourceGrid().cellText(r, 7)), groups[r - 1]) << r;
  EXPECT_EQ(window_->grid()->model()->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("分组"));
  // The stored address keeps its label; the tooltip names it.
  EXPECT_EQ(utf8FromGbk(sourceGrid().cellText(2, 3)), "http://c/1$线路1");
  const QString tip = window_->grid()->model()->data(window_->grid()->model()->index(1, 3), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains(QStringLiteral("线路1"))) << tip.toStdString();
  EXPECT_FALSE(window_->grid()->model()->data(window_->grid()->model()->index(2, 3), Qt::ToolTipRole).isValid());

  const std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(sidecarEntries(), 5u);
  // A delete, a filter and clearing each take the removed rows' groups along.
  ASSERT_TRUE(deleteRecords({rows[1].id}));
  EXPECT_EQ(idsWithGroups(), (std::vector<long long>{rows[2].id, rows[3].id, rows[4].id, rows[5].id}));
  ASSERT_TRUE(SourceRepository(SourceStore()).updateVerdict(rows[4].id, g("失效")));
  answerConfirm(true);
  deleteInvalidSources();
  settle();
  EXPECT_EQ(idsWithGroups(), (std::vector<long long>{rows[2].id, rows[3].id, rows[5].id}));
  EXPECT_EQ(sidecarEntries(), 3u);
  answerTextInput(std::string("ok"));
  clearAllSources();
  settle();
  EXPECT_EQ(sourceGrid().rowCount(), 1);
  EXPECT_EQ(sidecarEntries(), 0u);
}

TEST_F(GroupsAndFind, ADamagedSidecarIsSaidAndTheTableStillWorks) {
  importText("乙,http://b/1\n");
  {
    std::ofstream(files_.sidecarPath.empty() ? sidecarPathOf(SourceStore()) : files_.sidecarPath,
                  std::ios::binary | std::ios::trunc)
        << "this is not a database, not at all, just some bytes to be read";
  }
  takeStatusTexts();
  reloadList();
  settle();
  EXPECT_EQ(sourceGrid().rowCount(), 2);
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find(g("节目源")), std::string::npos) << utf8FromGbk(texts.back());
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("乙"));
  // Deleting still works on the table alone.
  EXPECT_TRUE(deleteRecords({storedRows()[0].id}));
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(GroupsAndFind, CtrlFThenReturnAndF3WalkTheMatchesAcrossTenThousandRows) {
  std::vector<NewSource> batch;
  for (int i = 0; i < 10000; ++i) {
    const bool special = i == 2500 || i == 9000;
    batch.push_back({special ? "Special" + std::to_string(i) : "n" + std::to_string(i),
                     "http://s/" + std::to_string(i), "t", ""});
  }
  batch.push_back({"x", "http://special.example/", "t", ""});  // found by its address
  ASSERT_TRUE(SourceRepository(SourceStore()).appendBatch(batch));
  reloadList();
  settle();
  window_->grid()->setFocus();
  QTest::keyClick(window_->grid(), Qt::Key_F, Qt::ControlModifier);
  FindBar* bar = window_->findBar();
  ASSERT_TRUE(bar->isVisible());
  ASSERT_TRUE(bar->hasFocus());
  QTest::keyClicks(bar, "special");
  QTest::keyClick(bar, Qt::Key_Return);
  EXPECT_EQ(window_->grid()->currentIndex().row() + 1, 2501);
  QTest::keyClick(bar, Qt::Key_F3);
  EXPECT_EQ(window_->grid()->currentIndex().row() + 1, 9001);
  QTest::keyClick(bar, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  // F3 from the grid goes on, and wraps round to the top.
  QTest::keyClick(window_->grid(), Qt::Key_F3);
  EXPECT_EQ(window_->grid()->currentIndex().row() + 1, 10001);
  QTest::keyClick(window_->grid(), Qt::Key_F3);
  EXPECT_EQ(window_->grid()->currentIndex().row() + 1, 2501);
  // Nothing found: the row stays and the status line says so.
  bar->setText(QStringLiteral("不存在"));
  takeStatusTexts();
  bar->findNext();
  EXPECT_EQ(window_->grid()->currentIndex().row() + 1, 2501);
  const std::vector<std::string> texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), g("未找到：不存在"));
}

}  // namespace
}  // namespace tivora::testing
