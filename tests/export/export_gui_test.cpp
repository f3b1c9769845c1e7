// The export commands in the running program: the menu command asks for a
// path, a worker writes what the grid shows, the status line tells the
// outcome; and a worker export while rows change and the list reloads.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "app/worker_launcher.h"
#include "common/job_runner.h"
#include "export/export_dialog.h"
#include "export/export_jobs.h"
#include "settings/settings.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"
#include "tests/export/export_test_util.h"
#include "tests/gui/app_fixture.h"
#include "tests/support/run_command.h"

namespace tivora::testing {
namespace {

// Runs the export commands without a real dialog: the installed chooser answers with chosen_ and
// counts its calls in asked_. A test sets chosen_, starts an export and calls finish() before it
// looks at files or status texts, because a worker does the writing.
class ExportCommands : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The chooser holds a pointer to this fixture, so the previous one is kept and put back in
    // TearDown before the fixture goes away.
    previousChooser_ = installExportPathChooser([this] {
      ++asked_;
      return chosen_;
    });
  }
  void TearDown() override {
    // Workers must be done before the chooser and the program's state are taken down, since they
    // may still be using them.
    jobRunner().waitIdle(std::chrono::seconds(20));
    installExportPathChooser(previousChooser_);
    AppFixture::TearDown();
  }

  // Four rows with the verdicts valid, invalid, timed out and none, so each choice picks a
  // different set. Rows 2 and 4 are checked.
  void fillGrid() {
    appendRows({{0, g("频道1"), "rtmp://x/y", "t1", g("有效")},
                {0, g("新闻"), "http://a/b", "t2", g("失效")},
                {0, g("体育"), "rtsp://c/d", "t3", g("超时")},
                {0, g("电影"), "mms://e/f", "t4", ""}});
    reloadList();
    settle();
    sourceGrid().setChecked(2, true);
    sourceGrid().setChecked(4, true);
    // Drops the texts shown while loading, so that finish() returns only those of the export.
    takeStatusTexts();
  }

  // Waits for the worker and returns the status texts it showed.
  std::vector<std::string> finish() {
    EXPECT_TRUE(jobRunner().waitIdle(std::chrono::seconds(20)));
    return takeStatusTexts();
  }

  std::string out(const std::string& name) { return (dir_ / name).string(); }

  ExportPathChooser previousChooser_;
  // An empty string stands for Cancel.
  std::string chosen_;
  int asked_ = 0;
};

TEST_F(ExportCommands, EachMenuCommandWritesItsRows) {
  ASSERT_EQ(start(), StartupResult::Ready);
  fillGrid();
  struct Case {
    bool kavo;
    ExportChoice choice;
    std::vector<int> rows;  // grid rows taken, 1-based
  };
  // Invalid takes row 2 only: the timed-out row 3 does not count as invalid. Checked goes by the
  // check marks, whatever the verdict.
  const Case cases[] = {
      {false, ExportChoice::Valid, {1}},   {false, ExportChoice::Invalid, {2}},
      {false, ExportChoice::All, {1, 2, 3, 4}}, {false, ExportChoice::Checked, {2, 4}},
      {true, ExportChoice::Valid, {1}},    {true, ExportChoice::All, {1, 2, 3, 4}},
      {true, ExportChoice::Checked, {2, 4}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own name, so no file is there already and no question about replacing it
    // comes up.
    const std::string base = out("e" + std::to_string(++n) + ",a");  // a comma survives the launch
    SCOPED_TRACE(base);
    chosen_ = base;
    if (c.kavo) {
      startKavoExport(c.choice);
    } else {
      startTextExport(c.choice);
    }
    const std::vector<std::string> texts = finish();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), g("正在导出节目源请耐心等待....."));
    EXPECT_EQ(texts.back(), c.kavo ? g("小Kavo格式 节目源导出成功！") : g("节目源导出成功！"));
    if (c.kavo) {
      // The companion reads the database back, so the check does not rest on the program's own
      // reading of what it wrote.
      const testsupport::CommandResult dump = testsupport::runCommand({TIVORA_CLI, "db", "dump", base + ".KVB"});
      ASSERT_EQ(dump.exitCode, 0) << dump.err;
      std::string names;
      for (int r : c.rows) names += utf8FromGbk(sourceGrid().cellText(r, 2)) + ";";
      std::string found;
      // The names are tried in grid order, the order in which the expected string was built. Equal
      // strings mean that the wanted names are there and the others are not; Checked gives
      // "新闻;电影;". The order of rows inside the file is not tested.
      for (const char* probe : {"频道1", "新闻", "体育", "电影"}) {
        if (dump.out.find(probe) != std::string::npos) found += std::string(probe) + ";";
      }
      EXPECT_EQ(found, names);
    } else {
      // A text export is the UTF-8 mark followed by one "name,address" line per row in grid order,
      // each ending in CRLF, although the grid itself holds GBK.
      std::string want = "\xEF\xBB\xBF";
      for (int r : c.rows) {
        want += utf8FromGbk(sourceGrid().cellText(r, 2)) + "," + sourceGrid().cellText(r, 3) + "\r\n";
      }
      EXPECT_EQ(exporttest::slurp(base + ".txt"), want);
    }
  }
  EXPECT_TRUE(takeMessages().empty());
}

// With one source per name, the program's export keeps a never-checked
// source of a name over one that only failed.
TEST_F(ExportCommands, OnePerNameKeepsTheUncheckedOverTheDead) {
  ASSERT_EQ(start(), StartupResult::Ready);
  const std::vector<long long> ids = appendRows({{0, "A", "http://a/1", "t", ""},
                                                {0, "A", "http://a/2", "t", ""},
                                                {0, "B", "http://b/1", "t", ""},
                                                {0, "B", "http://b/2", "t", ""}});
  CheckHistoryLog log(SourceStore());
  // a/1 failed, a/2 never checked; b/1 failed, b/2 played.
  const std::vector<std::pair<std::size_t, CheckOutcome>> checks = {
      {0, CheckOutcome::Invalid}, {2, CheckOutcome::TimedOut}, {3, CheckOutcome::Valid}};
  const char* addresses[] = {"http://a/1", "http://a/2", "http://b/1", "http://b/2"};
  for (const auto& [at, outcome] : checks) {
    CheckRecord r;
    r.id = ids[at];
    r.addressKey = addressKey(addresses[at]);
    r.atMs = 1000;
    r.outcome = outcome;
    ASSERT_TRUE(log.append(r, 30));
  }
  reloadList();
  settle();
  // Settings are changed by publishing an altered copy, and this must happen before the export
  // starts for it to keep one source per name.
  Settings s = *currentSettings();
  s.exportPerName = 1;
  settingsStore().publish(s);
  takeStatusTexts();
  chosen_ = out("best");
  startTextExport(ExportChoice::All);
  const std::vector<std::string> texts = finish();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), g("节目源导出成功！"));
  // Both winners stand second in the grid, so simply keeping the first row of each name would fail
  // here.
  EXPECT_EQ(exporttest::slurp(out("best.txt")), "\xEF\xBB\xBF" "A,http://a/2\r\nB,http://b/2\r\n");
}

// Goes through three exports to one path: new file, replacing declined, replacing agreed. The
// first writes the single valid row and the later ones ask for all four, so a changed file can be
// told from an untouched one.
TEST_F(ExportCommands, ANameWithTheSuffixGetsNoSecondOneAndReplacingAsksFirst) {
  ASSERT_EQ(start(), StartupResult::Ready);
  fillGrid();
  chosen_ = out("all.txt");
  startTextExport(ExportChoice::Valid);
  finish();
  EXPECT_TRUE(std::filesystem::exists(out("all.txt")));
  EXPECT_FALSE(std::filesystem::exists(out("all.txt.txt")));
  EXPECT_TRUE(takeMessages().empty());
  const std::string first = exporttest::slurp(out("all.txt"));

  // The file is there now: Cancel leaves it as it was.
  answerConfirm(false);
  startTextExport(ExportChoice::All);
  // After Cancel not even the opening status text appears, so no export was begun.
  EXPECT_TRUE(finish().empty());
  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("文件“") + g(out("all.txt").c_str()) + g("”已存在，要替换它吗？")});
  EXPECT_EQ(exporttest::slurp(out("all.txt")), first);

  answerConfirm(true);
  startTextExport(ExportChoice::All);
  EXPECT_EQ(finish().back(), g("节目源导出成功！"));
  EXPECT_EQ(takeMessages().size(), 1u);
  EXPECT_NE(exporttest::slurp(out("all.txt")), first);

  // The suffix is compared without regard to letter case: "x.kvb" is accepted as it is and does
  // not become "x.kvb.KVB".
  chosen_ = out("x.kvb");
  startKavoExport(ExportChoice::All);
  EXPECT_EQ(finish().back(), g("小Kavo格式 节目源导出成功！"));
  EXPECT_TRUE(std::filesystem::exists(out("x.kvb")));
  EXPECT_FALSE(std::filesystem::exists(out("x.kvb.KVB")));
}

TEST_F(ExportCommands, CancelledDialogDoesNothing) {
  ASSERT_EQ(start(), StartupResult::Ready);
  fillGrid();
  chosen_.clear();
  const std::vector<std::string> before = exporttest::namesIn(dir_.string());
  startTextExport(ExportChoice::All);
  startKavoExport(ExportChoice::All);
  // Both commands must have asked; otherwise the unchanged folder would prove nothing.
  EXPECT_EQ(asked_, 2);
  EXPECT_TRUE(finish().empty());
  EXPECT_EQ(exporttest::namesIn(dir_.string()), before);
}

TEST_F(ExportCommands, FailedWriteShowsTheFailureNotSuccess) {
  ASSERT_EQ(start(), StartupResult::Ready);
  fillGrid();
  chosen_ = out("missing-folder/list");
  startTextExport(ExportChoice::All);
  std::vector<std::string> texts = finish();
  // The first text announces the export and the second gives its outcome. The path in the message
  // already carries the added ".txt".
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], g("节目源导出失败！错误信息:无法写入“") + out("missing-folder/list.txt") +
                         g("”：文件或文件夹不存在"));
  startKavoExport(ExportChoice::All);
  texts = finish();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].rfind(g("小Kavo格式 节目源导出失败！错误信息:"), 0), 0u);
}

// Rows carry their number in both name and address, so a line that mixes
// two rows shows.
TEST_F(ExportCommands, WorkerExportsWhileRowsChangeAndTheListReloads) {
  ASSERT_EQ(start(), StartupResult::Ready);
  std::vector<StoredRow> rows;
  for (int i = 0; i < 1500; ++i) rows.push_back({0, "n" + std::to_string(i), "http://h/" + std::to_string(i), "t", g("有效")});
  appendRows(rows);
  reloadList();
  settle();
  // The workers are launched directly below, not through the menu commands, so their routines are
  // registered here first.
  registerExportRoutines();

  std::atomic<bool> stop{false};
  std::thread changer([&] {
    // Goes round the ids 1 to 1500, replacing each row by one with the same number in its texts.
    // With k = 7 it removes id 8 and appends id 100007 as "n7". Ids from 100000 up stay clear of
    // the 1500 stored ones.
    for (long long k = 0; !stop; ++k) {
      const long long id = 1 + k % 1500;
      const std::string text = std::to_string(id - 1);
      sourceGrid().removeIds({id});
      GridRow row;
      row.id = 100000 + k;
      row.text[1] = "n" + text;
      row.text[2] = "http://h/" + text;
      row.text[4] = g("有效");
      sourceGrid().appendRows({row});
      // Cell columns count from 1, so column 5 is text[4], the verdict. Turning it from valid to
      // invalid changes what the export by verdict selects while it runs.
      sourceGrid().setCellTextById(100000 + k, 5, g("失效"));
    }
  });
  for (int i = 0; i < 4; ++i) {
    const std::string base = out("w" + std::to_string(i));
    ASSERT_TRUE(launchWorker(WorkerRoutine::TextExportAll, 0, base + ".txt", "txt").started);
    ASSERT_TRUE(launchWorker(WorkerRoutine::KavoExportByVerdict, 0, base + ".KVB", {}, g("有效")).started);
    reloadList();
    // Handles waiting events between the launches, so the reload can go on while workers read the
    // grid.
    QApplication::processEvents();
  }
  // The changer is stopped only after the workers are done, so rows keep changing for as long as
  // any export runs.
  EXPECT_TRUE(jobRunner().waitIdle(std::chrono::seconds(60)));
  stop = true;
  changer.join();

  for (int i = 0; i < 4; ++i) {
    const std::string base = out("w" + std::to_string(i));
    const std::string text = exporttest::slurp(base + ".txt");
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    std::size_t lines = 0;
    for (std::size_t at = 3; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string line = text.substr(at, end - at);
      const std::size_t comma = line.find(',');
      ASSERT_NE(comma, std::string::npos) << line;
      EXPECT_EQ("http://h/" + line.substr(1, comma - 1), line.substr(comma + 1)) << line;
      at = end + 2;
      ++lines;
    }
    // Without this an empty export would pass, as the loop above would have checked nothing.
    EXPECT_GT(lines, 0u);
    const testsupport::CommandResult check = testsupport::runCommand({TIVORA_CLI, "db", "check", base + ".KVB"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

// The dialog's set-up, and what becomes of the path the user chose: back
// whole (however long), nothing for Cancel, a name working text cannot
// hold refused with a message.
TEST(ExportDialog, IsSetUpForBothExports) {
  const std::unique_ptr<QFileDialog> dialog = makeExportDialog(nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("导出 (*.txt *.tv)")});
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // The program asks about replacing a file itself, after it has added the suffix, so the dialog
  // must neither ask nor add one of its own.
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
}

TEST(ExportDialog, ChosenPathComesBackWholeInTheFileSystemsOwnBytes) {
  // The path takes 325 bytes, yet each folder name has only 150, so it is the length of the whole
  // path that is tested.
  const std::string deep = "/tmp/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/节目单 2024.txt";
  struct Case {
    std::string chosen;  // UTF-8; empty: Cancel
    std::string expected;
  };
  const Case cases[] = {
      {deep, deep},
      {"/tmp/a,b/plain", "/tmp/a,b/plain"},
      {"", ""},
      // Names the working text cannot hold are still the user's names.
      {"/tmp/françois-한국/表情😀", "/tmp/françois-한국/表情😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(exportPathFromChoice(QString::fromStdString(c.chosen)), c.expected);
  }
  // Guards the test data: if the long path were shortened to 255 bytes or fewer, the first case
  // would no longer show that long paths come back whole.
  EXPECT_GT(cases[0].expected.size(), 255u);
}

}  // namespace
}  // namespace tivora::testing
