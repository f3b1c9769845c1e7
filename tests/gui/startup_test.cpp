/*
 * Checks what a start of the program leaves behind: the store file, the window's layout, the
 * grid's rows, the messages and the state after a failure. A test first prepares the folder, with
 * a settings file or with something else under the store's name, then calls start() and compares
 * its result with the window, the grid and SourceStore(). Tests about stored rows start twice in
 * one folder. Between the two starts the window is dropped and onMainWindowDestroying() run, which
 * closes the store so that the second start opens it afresh.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMouseEvent>
#include <QtTest/QTest>
#include <fstream>
#include <iterator>

#include "app_fixture.h"
#include "settings/settings.h"
#include "uikit/skin_button.h"
#include "uikit/status_line_widget.h"

namespace tivora::testing {
namespace {

// Stream buffer iterators hand over every byte as it is, whitespace included. A file that cannot
// be opened gives an empty vector, which the callers' size or content checks catch.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Startup : public AppFixture {
 protected:
  // The start-up 启动时载入列表=0 asks for: the grid stays empty until the
  // first reload.
  void keepTheGridEmptyAtStart() {
    // Call this before start(), which reads the settings. It writes the whole file, so other
    // settings keep their defaults.
    std::ofstream(files_.settingsPath, std::ios::binary) << g("[界面设置]\n启动时载入列表=0\n");
  }
};

TEST_F(Startup, InAnEmptyFolderCreatesTheStoreFromTheTemplateAndShowsAnEmptyList) {
  keepTheGridEmptyAtStart();
  // The template carries its creation time, so it is taken just before and
  // just after start-up; bytes that differ between those two are the time's.
  const std::vector<std::uint8_t> before = StoreTemplate();
  ASSERT_EQ(start(), StartupResult::Ready);
  const std::vector<std::uint8_t> after = StoreTemplate();
  const std::filesystem::path store = dir_ / "节目源.mdb";
  ASSERT_TRUE(std::filesystem::is_regular_file(store));
  const std::vector<std::uint8_t> written = fileBytes(store);
  // Both sizes must match before the loop, which uses one index for all three byte vectors.
  ASSERT_EQ(written.size(), before.size());
  ASSERT_EQ(after.size(), before.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Counts only bytes on which both templates agree. With 5 in both and 6 in the file the byte
    // counts; with 5 before and 7 after it belongs to the creation time and is passed over.
    if (before[i] == after[i] && written[i] != before[i]) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  // When the two templates are equal the last alternative is false, so the file must match them as
  // a whole.
  EXPECT_TRUE(written == before || written == after || before != after);
  EXPECT_TRUE(takeMessages().empty());

  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tivora1.4"));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->size(), QSize(774, 589));
  // The source grid counts its header as a row and the model does not, so an empty list is 1 here
  // and 0 there.
  EXPECT_EQ(sourceGrid().rowCount(), 1);
  EXPECT_EQ(window_->grid()->model()->rowCount(), 0);
  ASSERT_NE(window_->statusLine(), nullptr);
  EXPECT_TRUE(window_->statusLine()->text().isEmpty());
  EXPECT_EQ(window_->statusLine()->geometry(), QRect(10, 561, 753, 25));
  EXPECT_TRUE(window_->acceptDrops());
  EXPECT_TRUE(isCheckRunIdle());
}

TEST_F(Startup, LaysOutTheGridTheBoxTheSurfaceAndTheCommandBar) {
  keepTheGridEmptyAtStart();  // a reload leaves the headers' alignment to the grid
  ASSERT_EQ(start(), StartupResult::Ready);
  EXPECT_EQ(window_->grid()->geometry(), QRect(10, 66, 753, 497));
  EXPECT_EQ(window_->grid()->objectName(), QStringLiteral("高级表格1"));
  EXPECT_EQ(window_->checkAllBox()->objectName(), QStringLiteral("表格_选择框1"));
  EXPECT_EQ(window_->checkAllBox()->geometry(), QRect(14, 71, 13, 13));
  EXPECT_TRUE(window_->checkAllBox()->text().isEmpty());
  // The box sits above the grid: it is the later sibling.
  const QObjectList children = window_->children();
  // Qt paints later siblings over earlier ones, so the order of the children decides which of the
  // two is on top and gets the clicks.
  EXPECT_GT(children.indexOf(window_->checkAllBox()), children.indexOf(window_->grid()));
  EXPECT_EQ(window_->probeSurface()->objectName(), QStringLiteral("检测播放板"));
  // Its left edge at 776 lies beyond the window's width of 774, so the surface is outside the
  // visible area as well as hidden.
  EXPECT_EQ(window_->probeSurface()->geometry(), QRect(776, 152, 200, 120));
  EXPECT_FALSE(window_->probeSurface()->isVisible());

  const QString captions[] = {QStringLiteral("导入/导出"), QStringLiteral("删除/过滤"), QStringLiteral("检测节目源"),
                              QStringLiteral("功能设置"), QStringLiteral("刷新列表")};
  ASSERT_EQ(window_->commandButtons().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const kit::SkinButton* b = window_->commandButtons()[static_cast<std::size_t>(i)];
    EXPECT_EQ(b->caption(), captions[i]);
    // Buttons are 70 wide and start 75 apart, which leaves a gap of 5. The third one, with i at 2,
    // starts at 12 + 150 = 162.
    EXPECT_EQ(b->geometry(), QRect(12 + 75 * i, 33, 70, 30));
  }

  const int widths[] = {20, 40, 190, 200, 120, 140};
  const char* headers[] = {"", "ID", "节目名称", "直播地址", "添加时间", "检测信息", "ID"};
  QAbstractItemModel* model = window_->grid()->model();
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(headers[c]));
    const int alignment = model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
    // The headers of columns 0 to 4 are centred, those of columns 5 and 6 are not.
    EXPECT_EQ((alignment & Qt::AlignHCenter) != 0, c <= 4) << c;
    // Only the first five widths are exact. Column 5 may grow with the font and is checked below
    // as a minimum, and column 6 is hidden.
    if (c < 5) {
      EXPECT_EQ(window_->grid()->columnWidth(c), widths[c]) << c;
    }
  }
  // The check information is at least as wide as set up, and wide enough
  // for the longest verdict the checker writes.
  const int verdictWidth = window_->grid()->columnWidth(5);
  EXPECT_GE(verdictWidth, widths[5]);
  // Measured with the grid's own font, so the check holds whichever font the machine provides.
  EXPECT_GE(verdictWidth, window_->grid()->fontMetrics().horizontalAdvance(QStringLiteral("有效 9999MS 宽:1920 高:1080")));
  EXPECT_TRUE(window_->grid()->isColumnHidden(6));
}

TEST_F(Startup, DraggingTheCaptionMovesTheWindowWhereTheSystemDoesNot) {
  // The offscreen platform offers no system move, so the window moves itself.
  ASSERT_EQ(start(), StartupResult::Ready);
  const QPoint before = window_->pos();
  const QPointF grip(200, 10);
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    // The local position is worked out anew for each event. The window moves between events, so
    // the same global point falls on a different local one.
    QMouseEvent event(type, window_->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &event);
  };
  const QPointF start = window_->mapToGlobal(grip);
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  send(QEvent::MouseMove, start + QPointF(30, 20), Qt::LeftButton);
  // Offsets count from the point of the press, not from the last move. After (30, 20) and (45, 25)
  // the window must be off by (45, 25), and adding the two up would give (75, 45).
  send(QEvent::MouseMove, start + QPointF(45, 25), Qt::LeftButton);
  // On a release the button that was let go no longer counts among those held down, hence
  // NoButton.
  send(QEvent::MouseButtonRelease, start + QPointF(45, 25), Qt::NoButton);
  EXPECT_EQ(window_->pos(), before + QPoint(45, 25));
  // Below the caption a drag moves nothing.
  const QPointF low = window_->mapToGlobal(QPointF(200, 600));
  send(QEvent::MouseButtonPress, low, Qt::LeftButton);
  send(QEvent::MouseMove, low + QPointF(30, 20), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, low + QPointF(30, 20), Qt::NoButton);
  EXPECT_EQ(window_->pos(), before + QPoint(45, 25));
}

TEST_F(Startup, WithTheListOffAtStartTheGridStaysEmptyUntilTheFirstReloadEvenWithStoredRows) {
  keepTheGridEmptyAtStart();
  {
    ASSERT_EQ(start(), StartupResult::Ready);
    appendRows({{0, g("甲"), "http://a", "t", ""}});
    // The window goes first and the shutdown follows, so the row has to come from the store file
    // when the program starts again.
    window_.reset();
    onMainWindowDestroying();
  }
  ASSERT_EQ(start(), StartupResult::Ready);
  // The header alone is shown although the store holds the row, so the grid was left unfilled and
  // the row was not lost.
  EXPECT_EQ(sourceGrid().rowCount(), 1);
  EXPECT_EQ(storedRows().size(), 1u);
  // F5 shows it.
  QTest::keyClick(window_->grid(), Qt::Key_F5);
  // Lets the reload finish before the rows are counted. The count then goes from 1 to 2, the
  // header and the one stored row.
  settle();
  EXPECT_EQ(sourceGrid().rowCount(), 2);
}

TEST_F(Startup, ShowsTheStoredListOnceTheStoreIsOpen) {
  {
    // No settings file is written here, so this runs with the defaults, under which the list is
    // loaded at start.
    ASSERT_EQ(start(), StartupResult::Ready);
    appendRows({{0, g("甲"), "http://a", "t", g("失效")}, {0, g("乙"), "http://b", "t", ""}});
    window_.reset();
    onMainWindowDestroying();
  }
  window_ = std::make_unique<MainWindow>();
  StatusLine::attach({});
  ASSERT_EQ(onMainWindowCreated(*window_, files_), StartupResult::Ready);
  settle();
  // As F5 shows it: the rows in ID order, coloured, and the strip's last text.
  EXPECT_EQ(gridIds(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(window_->grid()->model()->rowCount(), 2);
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("甲"));
  // Row 0 is the header, so row 1 is the first source. Its check text is 失效, which gives it the
  // colour set for invalid rows.
  EXPECT_EQ(sourceGrid().rowColour(1), static_cast<std::uint32_t>(currentSettings()->invalidColor));
  // Compares the beginning only, because the time taken follows and differs from run to run.
  EXPECT_TRUE(window_->statusLine()->text().startsWith(QStringLiteral("数据载入完毕！ 共载入节目源:2条  耗时:")))
      << window_->statusLine()->text().toStdString();
  EXPECT_FALSE(window_->checkAllBox()->isChecked());
  // The setting is on by default, and the settings file says so once saved.
  EXPECT_EQ(defaultSettings().loadListAtStart, 1);
}

TEST_F(Startup, AFolderNamedLikeTheStoreLeavesTheProgramInTheFailedState) {
  // A folder of that name cannot be opened as a store file, which makes the start fail without any
  // damage to a real store.
  std::filesystem::create_directory(dir_ / "节目源.mdb");
  ASSERT_EQ(start(), StartupResult::StoreFailed);
  const std::vector<std::string> messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string prefix = g("数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:");
  // Has to hold before the rest is cut off by the prefix length below; the remainder must then be
  // exactly the store's last error text.
  ASSERT_EQ(messages[0].compare(0, prefix.size(), prefix), 0);
  EXPECT_GT(messages[0].size(), prefix.size()) << "the engine's own text follows";
  EXPECT_EQ(messages[0].substr(prefix.size()), SourceStore().LastErrorText());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "节目源.mdb"));

  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tivora1.4"));
  EXPECT_EQ(window_->commandButtons().size(), 5u);
  // In the failed state the window and its buttons exist, but there is no status line, so code
  // that reaches for it must expect null.
  EXPECT_EQ(window_->statusLine(), nullptr);
  EXPECT_FALSE(window_->acceptDrops());
  EXPECT_FALSE(SourceStore().IsOpen());
  // No check run was started, yet this is false: being idle also takes a successful start.
  EXPECT_FALSE(isCheckRunIdle());
}

TEST_F(Startup, AnExistingFileIsNeverReplacedWhateverItHolds) {
  const std::string junk = "not a database at all";
  {
    // The inner block closes the stream, so the junk is on disk before start() looks at the file.
    std::ofstream out(dir_ / "节目源.mdb", std::ios::binary);
    out << junk;
  }
  EXPECT_EQ(start(), StartupResult::StoreFailed);
  const std::vector<std::uint8_t> bytes = fileBytes(dir_ / "节目源.mdb");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), junk);
  EXPECT_EQ(takeMessages().size(), 1u);
}

// Case is kept, and a dot in a folder name gives way to a later one. A path without any dot comes
// back whole, while an empty result means that the path ends in a dot.
TEST(DroppedFiles, TheExtensionIsWhatFollowsTheLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/list.txt", "txt"},
      {"/home/u/a.b/list.TV", "TV"},
      {"/home/u/export.kvb.KVB", "KVB"},
      {"/home/u/noextension", "/home/u/noextension"},
      {"/home/u/trailing.", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(dropExtension(path), extension) << path;
}

TEST_F(Startup, DropsAreAcceptedOnlyAfterASuccessfulStart) {
  {
    // Building a window is not enough to accept drops; the start-up has to succeed first.
    MainWindow unstarted;
    EXPECT_FALSE(unstarted.acceptDrops());
  }
  ASSERT_EQ(start(), StartupResult::Ready);
  EXPECT_TRUE(window_->acceptDrops());
}

TEST_F(Startup, ShutdownClosesTheStore) {
  ASSERT_EQ(start(), StartupResult::Ready);
  EXPECT_TRUE(SourceStore().IsOpen());
  window_.reset();
  onMainWindowDestroying();
  EXPECT_FALSE(SourceStore().IsOpen());
}

}  // namespace
}  // namespace tivora::testing
