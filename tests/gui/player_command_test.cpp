#include <gtest/gtest.h>
#include <signal.h>

#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>

#include "app/commands.h"
#include "app_fixture.h"
#include "common/file_io.h"
#include "listview/source_grid_view.h"
#include "settings/settings.h"
#include "tests/support/nul_split.h"
#include "uikit/popup_menu.h"

namespace tivora::testing {
namespace {

// The row menu's "播放当前节目源" with a stand-in player: only a stand-in
// under a name of this test's own is ever started or ended.
class PlayerCommand : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(start(), StartupResult::Ready);
  }
  // The process IDs come from files in dir_, so the players are ended while the fixture's folder
  // is still in place.
  void TearDown() override {
    for (pid_t pid : startedPlayers()) ::kill(pid, SIGKILL);
    AppFixture::TearDown();
  }

  std::string standIn() {
    const std::filesystem::path path = dir_ / ("stand-in-" + std::to_string(::getpid()));
    // copy_file refuses an existing target, so a second call in the same folder would throw.
    std::filesystem::copy_file(TIVORA_STAND_IN, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  void useCustomPlayer(const std::string& path) {
    Settings s = defaultSettings();
    s.playerType = static_cast<long long>(PlayerType::CustomPath);
    // Settings hold the path in GBK, while the file system calls in this test use UTF-8.
    s.playerPath = gbkFromUtf8(path);
    s.allowSeveralPlayers = 0;
    settingsStore().publish(s);
  }

  // Right-clicks the address cell of `gridRow` and chooses the first item.
  void playRowFromItsMenu(int gridRow) {
    SourceGridView* view = window_->grid();
    // Grid rows count from 1 and model rows from 0, so gridRow 2 is model row 1. Column 3 holds
    // the address.
    const QPoint at = view->visualRect(view->model()->index(gridRow - 1, 3)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // Queued before the menu is asked for: the callback runs at a later turn of an event loop and
    // can only find the popup if that loop turns while the menu is open.
    QTimer::singleShot(0, [] {
      auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
      ASSERT_NE(panel, nullptr);
      ASSERT_EQ(panel->itemTexts().value(0), QString::fromUtf8("播放当前节目源"));
      panel->activate(0);
    });
    onGridRightButtonUp(*window_);
    QApplication::processEvents();
  }

  // The stand-ins that recorded their arguments, by process ID.
  std::vector<pid_t> startedPlayers() {
    std::vector<pid_t> pids;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().extension() == ".args") pids.push_back(std::stoi(e.path().stem().string()));
    }
    return pids;
  }

  std::vector<std::string> argumentsOf(pid_t pid) {
    std::string bytes;
    readWholeFile((dir_ / (std::to_string(pid) + ".args")).string(), bytes);
    return testsupport::splitAtNul(bytes);
  }
};

TEST_F(PlayerCommand, TheCurrentRowsAddressReachesThePlayerAsOneArgument) {
  // "$(id)/x" holds a "/": no line label, so all of it goes to the player.
  const std::string address = "http://live.example.com/a b;\"c\" 'd' $(id)/x";
  appendRows({{0, g("新闻"), "http://live.example.com/first", "", ""}, {0, g("体育"), gbkFromUtf8(address), "", ""}});
  reloadList();
  settle();
  useCustomPlayer(standIn());
  takeStatusTexts();

  playRowFromItsMenu(2);
  waitUntil([&] { return startedPlayers().size() == 1; });
  ASSERT_EQ(startedPlayers().size(), 1u);
  EXPECT_EQ(argumentsOf(startedPlayers()[0]), std::vector<std::string>{address});
  // A started player replaces whatever an earlier failed start left there.
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("已在播放器中打开: 体育")});
}

// The headers set through the row menu go to VLC and to mpv in their own
// option syntax, each option one argument in front of the address; another
// player gets the address alone.
TEST_F(PlayerCommand, TheSourcesHeadersReachVlcAndMpvAsTheirOwnOptions) {
  appendRows({{0, g("新闻"), "http://live.example.com/n", "", ""}, {0, g("体育"), "http://live.example.com/s", "", ""}});
  reloadList();
  settle();
  // The first row gets both headers through its menu; the second none.
  SourceGridView* view = window_->grid();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(0, 3)).center());
  queueTextInputs({std::string("Agent \"x\" 1.0; $(id)"), std::string("http://ref.example/p?a=1&b=2")});
  editCurrentSourceHeaders();
  EXPECT_EQ(takeStatusTexts().back(), g("请求头已保存：新闻"));
  {
    // The address cell's tooltip shows them.
    const QVariant tip = view->model()->data(view->model()->index(0, 3), Qt::ToolTipRole);
    EXPECT_EQ(tip.toString().toStdString(), "User-Agent：Agent \"x\" 1.0; $(id)\nReferer：http://ref.example/p?a=1&b=2");
  }
  struct Player {
    const char* name;
    std::vector<std::string> first;  // what the first row's player gets
  };
  const Player players[] = {
      {"vlc", {"--http-user-agent=Agent \"x\" 1.0; $(id)", "--http-referrer=http://ref.example/p?a=1&b=2",
               "http://live.example.com/n"}},
      {"mpv", {"--user-agent=Agent \"x\" 1.0; $(id)", "--referrer=http://ref.example/p?a=1&b=2",
               "http://live.example.com/n"}},
      {"other-player", {"http://live.example.com/n"}},
  };
  for (const Player& p : players) {
    SCOPED_TRACE(p.name);
    // Each stand-in in a folder of its own, where it records its arguments.
    const std::filesystem::path folder = dir_ / (std::string("p-") + p.name);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / p.name;
    std::filesystem::copy_file(TIVORA_STAND_IN, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    useCustomPlayer(path.string());
    const auto recorded = [&] {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() == ".args") files.push_back(e.path());
      }
      return files;
    };
    const auto takeArguments = [&] {
      waitUntil([&] { return recorded().size() == 1; });
      const std::vector<std::filesystem::path> files = recorded();
      if (files.size() != 1) return std::vector<std::string>{"(" + std::to_string(files.size()) + " players)"};
      std::string bytes;
      readWholeFile(files[0].string(), bytes);
      std::filesystem::remove(files[0]);
      ::kill(std::stoi(files[0].stem().string()), SIGKILL);
      return testsupport::splitAtNul(bytes);
    };
    playRowFromItsMenu(1);
    EXPECT_EQ(takeArguments(), p.first);
    playRowFromItsMenu(2);
    EXPECT_EQ(takeArguments(), std::vector<std::string>{"http://live.example.com/s"});
  }
}

TEST_F(PlayerCommand, APlayerThatCannotStartIsNamedOnTheStatusLine) {
  appendRows({{0, g("新闻"), "http://live.example.com/first", "", ""}});
  reloadList();
  settle();
  const std::string missing = (dir_ / "no-such-player").string();
  useCustomPlayer(missing);
  takeStatusTexts();

  playRowFromItsMenu(1);
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("无法启动播放器: ") + gbkFromUtf8(missing) +
                                                        g(" (文件或文件夹不存在)")});
  // The next start that works takes the failure off the status line.
  useCustomPlayer(standIn());
  playRowFromItsMenu(1);
  waitUntil([&] { return startedPlayers().size() == 1; });
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("已在播放器中打开: 新闻")});
}

// A player that can start is set, so the absence of a process is due to the missing row. The
// command is called directly because there is no row to click.
TEST_F(PlayerCommand, WithoutACurrentRowNothingHappens) {
  useCustomPlayer(standIn());
  takeStatusTexts();
  playCurrentSource();
  QApplication::processEvents();
  EXPECT_TRUE(startedPlayers().empty());
  EXPECT_TRUE(takeStatusTexts().empty());
}

}  // namespace
}  // namespace tivora::testing
