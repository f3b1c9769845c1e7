/*
 * Opens the settings window on each of its pages, works the controls with simulated keys and
 * clicks, and checks what ends up on disk and in memory. A test usually publishes a Settings value
 * first, because the window fills its controls from the published one, then edits, and then closes
 * the window or presses the save button. After that it compares the settings file,
 * currentSettings() and the status texts or messages. Escape is the way out that must leave all of
 * these alone. Controls are found by their object names, so renaming one in the window breaks the
 * tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>

#include "app/command_menus.h"
#include "app_fixture.h"
#include "common/file_io.h"
#include "settings/settings.h"
#include "settings/settings_window.h"
#include "uikit/popup_menu.h"

namespace tivora::testing {
namespace {

// Object names and captions are UTF-8 literals in this source, and Qt wants them as QString. Texts
// compared with settings values or status lines go through g() instead, since those are kept in
// GBK.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

class SettingsWindowTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
    // window_ or the settings store after a failed start.
    ASSERT_EQ(start(), StartupResult::Ready);
  }

  void publish(const Settings& s) { settingsStore().publish(s); }

  // A missing control is reported with its name but does not stop the test, because EXPECT_NE is
  // not fatal. The result can therefore be null, and a caller that goes on to use it should check
  // it first.
  template <typename W>
  W* child(QWidget* window, const char* name) {
    W* w = window->findChild<W*>(q(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Replaces an edit box's text as a user does: select all, type. Chinese
  // text arrives as an input method commits it.
  static void retype(QLineEdit* box, const QString& text) {
    box->setFocus();
    // Clearing the box before typing means an empty text still has an effect: the loop below then
    // runs zero times and the box stays empty.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    for (const QChar c : text) {
      // Key clicks carry plain ASCII only. In "/opt/播放器/play" the "/" (0x2F) is typed as a key,
      // while "播" (U+64AD) is delivered as a committed input method string.
      if (c.unicode() < 0x80) {
        QTest::keyClicks(box, QString(c));
      } else {
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        QApplication::sendEvent(box, &commit);
      }
    }
  }

  // The raw GBK bytes of the file. Tests use them where key order, or the file being left
  // untouched, matters and not just the parsed values.
  std::string settingsFileText() {
    std::string bytes;
    readWholeFile(files_.settingsPath, bytes);
    return bytes;
  }
  // Parses the file anew on each call, so a check on the result shows that a value was really
  // saved. A check on currentSettings() shows only that the running program took it over.
  Settings settingsInFile() { return readSettingsFile(files_.settingsPath); }
};

TEST_F(SettingsWindowTest, EachMenuItemOpensItsPageAloneInAWindowOfThePageSize) {
  struct Case {
    const char* category;
    int item;
    SettingsPage page;
    const char* box;
    QSize size;
  };
  // The player page is reached from two menus, so it stands here twice with the same expected box
  // and size.
  const Case cases[] = {
      {"功能设置", 0, SettingsPage::ExportPage, "模式2_自定义导出格式", {176, 307}},
      {"功能设置", 1, SettingsPage::CheckPage, "模式1_分组框1", {200, 455}},
      {"功能设置", 2, SettingsPage::PlayerPage, "播放器设置", {544, 92}},
      {"右键菜单", 2, SettingsPage::PlayerPage, "播放器设置", {544, 92}},
  };
  const char* const boxes[] = {"模式1_分组框1", "模式2_自定义导出格式", "播放器设置"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " " + std::to_string(c.item));
    bool seen = false;
    // Queued before the menu is opened, so that it runs once the menu is the active popup. The
    // answer to the settings window is likewise set up first, as that window is modal.
    QTimer::singleShot(0, [&] {
      auto* panel = qobject_cast<kit::MenuPanel*>(QApplication::activePopupWidget());
      // Inside a lambda a failed ASSERT leaves only the lambda. The test itself goes on, and the
      // check of `seen` at the end of the loop catches a window that never came.
      ASSERT_NE(panel, nullptr);
      panel->activate(c.item);
    });
    whenModalOpens<SettingsWindow>([&](SettingsWindow* w) {
      seen = true;
      EXPECT_EQ(w->windowTitle(), q("设置"));
      EXPECT_TRUE(w->isModal());
      EXPECT_EQ(w->parentWidget(), window_.get());
      EXPECT_EQ(w->page(), c.page);
      EXPECT_EQ(w->size(), c.size);
      for (const char* name : boxes) {
        auto* box = child<QGroupBox>(w, name);
        // child() has already reported the missing box; going on would dereference null.
        if (box == nullptr) continue;
        const bool chosen = std::string(name) == c.box;
        // Every window holds the boxes of all three pages, and only the chosen page's box may
        // show.
        EXPECT_EQ(box->isVisible(), chosen) << name;
        if (chosen) {
          EXPECT_EQ(box->pos(), QPoint(0, 0));
          // The window is 8 wider and 25 higher than its page: 192 x 430 gives 200 x 455, 168 x
          // 282 gives 176 x 307, and 536 x 67 gives 544 x 92.
          EXPECT_EQ(box->size() + QSize(8, 25), c.size);
        }
      }
      w->close();
    });
    ShowCommandMenu(q(c.category));
    QApplication::processEvents();
    // Without this a window that never opened would pass, since the other checks on it sit in the
    // callback.
    EXPECT_TRUE(seen);
  }
}

// One window is enough for all three pages, because the controls of the hidden pages exist too. It
// is never shown, so these are the positions set at construction.
TEST_F(SettingsWindowTest, ThePagesHoldTheirControlsWhereTheyBelong) {
  SettingsWindow w(SettingsPage::CheckPage, window_.get());
  struct Case {
    const char* name;
    const char* text;
    QRect geometry;
  };
  // Each geometry is relative to the control's direct parent, which is why the rows inside a
  // nested group start again near the top. The player box is expected at 224,128 because its page
  // is not the chosen one here; when it is, the box sits at 0,0. A null text marks a control with
  // no fixed caption, where only the geometry is compared.
  const Case cases[] = {
      {"模式1_分组框1", "检测配置", {0, 0, 192, 430}},
      {"模式1_选择框1", "检测长宽", {15, 20, 72, 24}},
      {"模式1_选择框2", "检测延迟", {111, 20, 71, 23}},
      {"标签1", "检测等待:", {11, 47, 56, 21}},
      {"编辑框2", nullptr, {66, 49, 48, 17}},
      {"标签2", "秒", {120, 52, 16, 12}},
      {"标签4", "长宽等待:", {11, 71, 56, 21}},
      {"编辑框3", nullptr, {66, 73, 48, 17}},
      {"标签3", "秒", {120, 76, 16, 12}},
      {"分组框2", "配色", {1, 96, 190, 136}},
      {"标签5", "默认颜色:", {16, 17, 54, 16}},
      {"颜色选择器1", nullptr, {77, 16, 62, 20}},
      {"标签9", "检测颜色:", {16, 41, 54, 16}},
      {"颜色选择器5", nullptr, {77, 40, 62, 20}},
      {"标签7", "正常颜色:", {16, 65, 54, 16}},
      {"颜色选择器3", nullptr, {77, 64, 62, 20}},
      {"标签8", "超时颜色:", {16, 89, 54, 16}},
      {"颜色选择器4", nullptr, {77, 88, 62, 20}},
      {"标签6", "失效颜色:", {16, 114, 54, 16}},
      {"颜色选择器2", nullptr, {77, 113, 62, 20}},
      {"标签10", "同时检测:", {11, 236, 56, 21}},
      {"调节框1", nullptr, {66, 238, 48, 19}},
      {"标签11", "个", {120, 241, 16, 12}},
      {"标签17", "历史保留:", {11, 260, 56, 21}},
      {"调节框3", nullptr, {66, 262, 48, 19}},
      {"标签18", "次", {120, 265, 16, 12}},
      {"标签19", "连续失效:", {11, 284, 56, 21}},
      {"调节框4", nullptr, {66, 286, 48, 19}},
      {"标签20", "次", {120, 289, 16, 12}},
      {"标签21", "同名保留:", {11, 308, 56, 21}},
      {"调节框5", nullptr, {66, 310, 48, 19}},
      {"标签22", "个", {120, 313, 16, 12}},
      {"标签24", "复检次数:", {11, 332, 56, 21}},
      {"调节框6", nullptr, {66, 334, 48, 19}},
      {"标签25", "次", {120, 337, 16, 12}},
      {"模式1_选择框3", "检测完毕显示结果图", {11, 358, 170, 19}},
      {"模式2_自定义导出格式", "自定义导出分割符", {0, 0, 168, 282}},
      {"标签26", "节目指南地址:", {12, 236, 144, 17}},
      {"编辑框9", nullptr, {12, 255, 144, 19}},
      {"编辑框1", nullptr, {12, 17, 108, 21}},
      {"分组框1", "导出后缀", {12, 43, 109, 57}},
      {"单选框1", "txt", {9, 19, 48, 16}},
      {"单选框2", "tv", {61, 19, 41, 16}},
      {"单选框3", "m3u", {9, 37, 48, 16}},
      {"选择框2", "同名节目最好的在前", {12, 104, 150, 17}},
      {"标签13", "每个名称最多:", {12, 126, 80, 17}},
      {"调节框2", nullptr, {94, 124, 62, 19}},
      {"选择框3", "共享列表", {12, 148, 150, 17}},
      {"标签14", "地址:", {12, 170, 30, 17}},
      {"编辑框5", nullptr, {42, 169, 114, 19}},
      {"标签15", "端口:", {12, 192, 30, 17}},
      {"编辑框6", nullptr, {42, 191, 114, 19}},
      {"播放器设置", "播放器设置", {224, 128, 536, 67}},
      {"单选_VLC播放器", "默认VLC播放器", {9, 20, 104, 16}},
      {"单选_自定义路径", "自定义播放器路径:", {9, 44, 127, 16}},
      {"选择框1", "允许多个播放器运行", {134, 19, 128, 17}},
      {"编辑框4", nullptr, {133, 42, 339, 21}},
      {"按钮_浏览", "浏览...", {476, 41, 56, 23}},
      {"选择框4", "启动时载入列表", {300, 19, 120, 17}},
  };
  for (const Case& c : cases) {
    QWidget* widget = w.findChild<QWidget*>(q(c.name));
    // Fatal, because the next line dereferences the pointer. The controls after a missing one are
    // then not checked in that run.
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    if (c.text == nullptr) continue;
    QString shown;
    // At most one of the three casts succeeds, as these classes do not derive from one another.
    // Check boxes, radio buttons and push buttons all match QAbstractButton; any other widget
    // leaves `shown` empty and fails against its expected text.
    if (auto* box = qobject_cast<QGroupBox*>(widget)) shown = box->title();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
    EXPECT_EQ(shown, q(c.text)) << c.name;
  }
}

TEST_F(SettingsWindowTest, CheckPageFillsFromTheSettingsAndReadsBackWhatTheUserChanged) {
  Settings s = defaultSettings();
  s.checkSize = 1;
  s.checkDelay = 0;
  // Waits are stored in milliseconds but shown in seconds, so 1500 appears as "1.5" and 20000 as
  // "20".
  s.checkWaitMs = 1500;
  s.sizeWaitMs = 20000;
  // Colours are stored with red in the lowest byte, then green, then blue, which is the reverse of
  // the usual RRGGBB notation.
  s.defaultColor = 0x0000FF;  // red
  s.validColor = 0x00FF00;
  publish(s);

  SettingsWindow w(SettingsPage::CheckPage, window_.get());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* size = child<QCheckBox>(&w, "模式1_选择框1");
  auto* delay = child<QCheckBox>(&w, "模式1_选择框2");
  auto* checkWait = child<QLineEdit>(&w, "编辑框2");
  auto* sizeWait = child<QLineEdit>(&w, "编辑框3");
  auto* defaultPicker = child<ColourPicker>(&w, "颜色选择器1");
  auto* validPicker = child<ColourPicker>(&w, "颜色选择器3");
  ASSERT_TRUE(size && delay && checkWait && sizeWait && defaultPicker && validPicker);
  EXPECT_TRUE(size->isChecked());
  EXPECT_FALSE(delay->isChecked());
  EXPECT_EQ(checkWait->text(), q("1.5"));
  EXPECT_EQ(sizeWait->text(), q("20"));
  // These three were not set above, so the pickers show the defaults.
  EXPECT_EQ(child<ColourPicker>(&w, "颜色选择器5")->value(), 15346453);
  EXPECT_EQ(child<ColourPicker>(&w, "颜色选择器4")->value(), 13643728);
  EXPECT_EQ(child<ColourPicker>(&w, "颜色选择器2")->value(), 3672567);
  // A picker shows its colour.
  const QImage picture = defaultPicker->grab().toImage();
  // Reads a pixel of the drawn picker, which proves that the stored 0x0000FF is painted as red and
  // not as blue.
  EXPECT_EQ(picture.pixelColor(picture.rect().center()), QColor(255, 0, 0));

  // Both boxes change sides, the first from 1 to 0 and the second from 0 to 1, so a page that
  // always saved one state would fail.
  QTest::mouseClick(size, Qt::LeftButton);
  QTest::mouseClick(delay, Qt::LeftButton);
  retype(sizeWait, q("2.25"));
  QTest::keyClick(sizeWait, Qt::Key_Tab);
  // Tab has to go from the last wait straight to the first colour picker.
  EXPECT_EQ(QApplication::focusWidget(), defaultPicker);
  // Enter in an edit box opens no colour dialog.
  QTest::keyClick(checkWait, Qt::Key_Return);
  // Return must neither close the window nor press a button on it, which an ordinary dialog with a
  // default button would do.
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), &w);

  // Set up before the click, because the colour dialog is modal and has to be answered while the
  // click is still being handled.
  whenModalOpens<QColorDialog>([](QColorDialog* dialog) {
    dialog->setCurrentColor(QColor(1, 2, 3));
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  QTest::mouseClick(validPicker, Qt::LeftButton);
  // Red 1, green 2 and blue 3 give 1 + 512 + 196608 = 197121, the same byte order as in the stored
  // settings.
  EXPECT_EQ(validPicker->value(), 1 + (2 << 8) + (3 << 16));
  // A cancelled colour dialog changes nothing.
  whenModalOpens<QColorDialog>([](QColorDialog* dialog) {
    dialog->setCurrentColor(QColor(9, 9, 9));
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  QTest::mouseClick(defaultPicker, Qt::LeftButton);
  EXPECT_EQ(defaultPicker->value(), 0x0000FF);

  // Closing the window is what saves here; no save button is pressed.
  w.close();
  const Settings stored = settingsInFile();
  EXPECT_EQ(stored.checkSize, 0);
  EXPECT_EQ(stored.checkDelay, 1);
  EXPECT_EQ(stored.checkWaitMs, 1500);  // shown as 1.5, untouched
  // "2.25" seconds come back as 2250 ms, so fractions survive the way from text to milliseconds.
  EXPECT_EQ(stored.sizeWaitMs, 2250);
  EXPECT_EQ(stored.defaultColor, 0x0000FF);
  EXPECT_EQ(stored.validColor, 1 + (2 << 8) + (3 << 16));
  EXPECT_EQ(stored.checkingColor, 15346453);
  EXPECT_EQ(currentSettings()->sizeWaitMs, 2250);
  // A save that works and changes no typed value stays silent, both on the status line and in
  // messages.
  EXPECT_TRUE(takeStatusTexts().empty());
  EXPECT_TRUE(takeMessages().empty());
}

// Escape takes nothing over, whatever was typed; the save button saves, and
// an untouched page keeps every value as it was.
TEST_F(SettingsWindowTest, EscapeLeavesPzIniAsItWasAndTheSaveButtonKeepsAnUntouchedPage) {
  Settings s = defaultSettings();
  s.checkWaitMs = 1500;
  s.sizeWaitMs = 1000;
  s.invalidColor = 0x7F000000LL;  // more than a colour: kept as it is
  publish(s);
  // The file is written by the test itself, so that `before` holds exactly the published values
  // and any write by the window would have something to differ from.
  ASSERT_TRUE(writeSettingsFile(s, files_.settingsPath));
  const std::string before = settingsFileText();
  {
    SettingsWindow w(SettingsPage::CheckPage, window_.get());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* checkWait = child<QLineEdit>(&w, "编辑框2");
    retype(checkWait, q("9"));
    // The click goes near the left edge, where the tick mark is drawn, not to the middle of the
    // widget.
    QTest::mouseClick(child<QCheckBox>(&w, "模式1_选择框1"), Qt::LeftButton, {}, QPoint(6, 10));
    QTest::keyClick(checkWait, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
  }
  EXPECT_EQ(settingsFileText(), before);
  // The page had "9" and a changed check box when Escape came; the running settings must not have
  // picked up either one.
  EXPECT_EQ(currentSettings()->checkWaitMs, 1500);
  EXPECT_EQ(currentSettings()->checkSize, 0);
  // The other two pages get Escape without an edit, which still must not rewrite the file.
  for (SettingsPage page : {SettingsPage::ExportPage, SettingsPage::PlayerPage}) {
    SettingsWindow w(page, window_.get());
    w.show();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(settingsFileText(), before);
  }

  SettingsWindow w(SettingsPage::CheckPage, window_.get());
  w.show();
  auto* save = child<QPushButton>(&w, "按钮_保存");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), q("保存"));
  // Under the page, inside the window.
  EXPECT_GE(save->geometry().top(), child<QGroupBox>(&w, "模式1_分组框1")->geometry().bottom());
  // The button lies in the 25 pixels by which the window is higher than the page.
  EXPECT_LE(save->geometry().bottom(), w.height());
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  const Settings stored = settingsInFile();
  EXPECT_EQ(stored.checkWaitMs, 1500);
  EXPECT_EQ(stored.sizeWaitMs, 1000);
  // 0x7F000000 does not fit in the three colour bytes. A page that wrote back what its picker can
  // show would lose it, so an untouched picker has to return the stored number.
  EXPECT_EQ(stored.invalidColor, 0x7F000000LL);
}

TEST_F(SettingsWindowTest, WaitsThePageWillNotTakeAsTypedAreNamedOnThePage) {
  Settings s = defaultSettings();
  s.checkWaitMs = 1500;
  publish(s);
  SettingsWindow w(SettingsPage::CheckPage, window_.get());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* note = child<QLabel>(&w, "标签12");
  ASSERT_NE(note, nullptr);
  // With nothing wrong the note takes no room, and the window has its normal size.
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(w.size(), QSize(200, 455));
  auto* checkWait = child<QLineEdit>(&w, "编辑框2");
  auto* sizeWait = child<QLineEdit>(&w, "编辑框3");
  checkWait->selectAll();
  QTest::keyClicks(checkWait, q("0"));
  // The note appears while the user types, before anything is saved.
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), q("检测等待 0 秒太短，按最短的 1 秒保存"));
  // The window grows to make room for the note.
  EXPECT_GT(w.height(), 455);
  sizeWait->selectAll();
  QTest::keyClicks(sizeWait, q("x"));
  // The two faults are handled differently: 0 is a number and is raised to the minimum of 1
  // second, while "x" is no number and leaves the old 20 seconds, the default, in force. Each
  // fault has its own line, in the order of the boxes.
  EXPECT_EQ(note->text(), q("检测等待 0 秒太短，按最短的 1 秒保存\n长宽等待\"x\"不是秒数，保留原值 20 秒"));
  // The note fits inside the window.
  EXPECT_LE(note->mapTo(&w, note->rect().bottomRight()).y(), w.height());
  QTest::keyClick(checkWait, Qt::Key_Backspace);
  QTest::keyClicks(checkWait, q("2"));
  sizeWait->selectAll();
  QTest::keyClicks(sizeWait, q("3"));
  // Once both waits are valid again the note goes and the window shrinks back to its first size.
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(w.size(), QSize(200, 455));
  checkWait->selectAll();
  // 0.2 seconds would be 200 ms, so the minimum of 1000 ms is saved instead.
  QTest::keyClicks(checkWait, q("0.2"));
  w.close();
  EXPECT_EQ(settingsInFile().checkWaitMs, 1000);
  EXPECT_EQ(settingsInFile().sizeWaitMs, 3000);
  // Only the raised wait is reported; the valid 3 seconds add nothing to the status line.
  EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{g("检测等待 0.2 秒太短，按最短的 1 秒保存")});
}

TEST_F(SettingsWindowTest, TheParallelChecksBoxShowsTheSettingWithinItsRangeAndSavesWhatTheUserSet) {
  struct Case {
    int stored;
    int shown;
    const char* typed;
    int saved;
  };
  // The box takes no digit that would leave its range ("65" stays 6).
  const Case cases[] = {{1, 1, "8", 8},   {16, 16, "40", 40}, {0, 1, "0", 1},
                        {99, 64, "3", 3}, {8, 8, "64", 64},   {64, 64, "65", 6}};
  // The range is 1 to 64. A stored value outside it is shown at the nearest end, 0 as 1 and 99 as
  // 64. With "65" typed over the selected text the 6 is taken, but the 5 would make 65 and is
  // refused, so 6 is saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Settings s = defaultSettings();
    s.parallelChecks = c.stored;
    publish(s);
    SettingsWindow w(SettingsPage::CheckPage, window_.get());
    w.show();
    auto* box = child<QSpinBox>(&w, "调节框1");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), c.shown);
    // The selection makes the first digit replace the old value; without it the digits would be
    // added to the number already there.
    box->selectAll();
    QTest::keyClicks(box, q(c.typed));
    w.close();
    EXPECT_EQ(settingsInFile().parallelChecks, c.saved);
    EXPECT_EQ(currentSettings()->parallelChecks, c.saved);
  }
}

TEST_F(SettingsWindowTest, TheHistoryCountsAreTypedOnTheCheckPage) {
  struct Case {
    int stored[3];
    int shown[3];
    const char* typed[3];
    int saved[3];
  };
  // Tab moves from one count to the next and selects its text; a box takes
  // no digit that would leave its range ("2000" stays 200), and a typed 0
  // leaves it at its value.
  const Case cases[] = {
      {{30, 3, 3}, {30, 3, 3}, {"12", "5", "7"}, {12, 5, 7}},
      {{0, 5000, -2}, {1, 1000, 1}, {"1000", "0", "2000"}, {1000, 1000, 200}},
  };
  // The second case starts from stored values outside the range of 1 to 1000: 0 and -2 show as 1,
  // and 5000 shows as 1000. The 0 typed into the middle box then leaves that 1000 standing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed[0]);
    Settings s = defaultSettings();
    s.historyKeep = c.stored[0];
    s.deadChecks = c.stored[1];
    s.bestPerName = c.stored[2];
    publish(s);
    SettingsWindow w(SettingsPage::CheckPage, window_.get());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QSpinBox* boxes[] = {child<QSpinBox>(&w, "调节框3"), child<QSpinBox>(&w, "调节框4"), child<QSpinBox>(&w, "调节框5")};
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(boxes[i], nullptr);
      EXPECT_EQ(boxes[i]->value(), c.shown[i]) << i;
    }
    // Starting from the box in front of the three counts lets the first Tab prove that it leads to
    // the history count.
    child<QSpinBox>(&w, "调节框1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(QApplication::focusWidget(), boxes[i]) << i;
      // The keys go to whatever has the focus, and nothing is selected by hand. The old number is
      // replaced only because arriving by Tab selects it.
      QTest::keyClicks(QApplication::focusWidget(), q(c.typed[i]));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QTest::mouseClick(child<QPushButton>(&w, "按钮_保存"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    const Settings stored = settingsInFile();
    EXPECT_EQ(stored.historyKeep, c.saved[0]);
    EXPECT_EQ(stored.deadChecks, c.saved[1]);
    EXPECT_EQ(stored.bestPerName, c.saved[2]);
    EXPECT_EQ(currentSettings()->historyKeep, c.saved[0]);
  }
}

TEST_F(SettingsWindowTest, TheRecheckCountIsTypedAfterTheCountsAndSavedWithTheSaveButton) {
  struct Case {
    int stored;
    int shown;
    const char* typed;
    int saved;
  };
  // A digit beyond 3 is not taken: the box keeps its value.
  const Case cases[] = {{1, 1, "3", 3}, {7, 3, "0", 0}, {0, 0, "9", 0}};
  // The range is 0 to 3, so 0 is a real choice here, unlike in the other counts. A stored 7 shows
  // as 3, and a typed 9 leaves the box at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Settings s = defaultSettings();
    s.recheckCount = c.stored;
    publish(s);
    SettingsWindow w(SettingsPage::CheckPage, window_.get());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* box = child<QSpinBox>(&w, "调节框6");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), c.shown);
    child<QSpinBox>(&w, "调节框5")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Fatal, since the typing that follows is only meaningful if Tab from the last count really
    // reached this box.
    ASSERT_EQ(QApplication::focusWidget(), box);
    QTest::keyClicks(box, q(c.typed));
    QTest::keyClick(box, Qt::Key_Tab);
    QTest::mouseClick(child<QPushButton>(&w, "按钮_保存"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(settingsInFile().recheckCount, c.saved);
    EXPECT_EQ(currentSettings()->recheckCount, c.saved);
  }
}

TEST_F(SettingsWindowTest, TheDefaultUserAgentIsTypedOnTheCheckPageAfterTheCounts) {
  Settings s = defaultSettings();
  s.checkUserAgent = "Old/1";
  publish(s);
  SettingsWindow w(SettingsPage::CheckPage, window_.get());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* box = child<QLineEdit>(&w, "编辑框7");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), q("Old/1"));
  EXPECT_TRUE(box->isVisible());
  // Inside the page, under the last count.
  EXPECT_GT(box->y(), child<QSpinBox>(&w, "调节框5")->y());
  EXPECT_LE(box->geometry().bottom(), child<QGroupBox>(&w, "模式1_分组框1")->height());
  // Past the result-picture switch under the counts.
  child<QCheckBox>(&w, "模式1_选择框3")->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), box);
  // Nothing clears the box first: Tab has selected "Old/1", so typing replaces it. The blanks at
  // both ends are typed on purpose.
  QTest::keyClicks(box, q("  Tivora-Check/2 (X11)  "));
  QTest::mouseClick(child<QPushButton>(&w, "按钮_保存"), Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  // Only the outer blanks are cut off; the one before "(X11)" stays.
  EXPECT_EQ(settingsInFile().checkUserAgent, "Tivora-Check/2 (X11)");
  EXPECT_EQ(currentSettings()->checkUserAgent, "Tivora-Check/2 (X11)");
}

TEST_F(SettingsWindowTest, TheShareControlsReadBackAndABadAddressOrPortKeepsItsValue) {
  struct Case {
    const char* address;
    const char* port;
    const char* savedAddress;
    int savedPort;
    std::vector<const char*> notes;
  };
  const Case cases[] = {
      {"0.0.0.0", "8181", "0.0.0.0", 8181, {}},
      {" [::1] ", " 9000 ", "::1", 9000, {}},
      {"", "65535", "127.0.0.1", 65535, {}},
      {"localhost", "0", "192.168.1.9", 7000,
       {"共享地址\"localhost\"不是 IP 地址，保留原值 192.168.1.9", "共享端口\"0\"不是 1 到 65535 的整数，保留原值 7000"}},
      {"1.2.3.4:80", "65536", "192.168.1.9", 7000,
       {"共享地址\"1.2.3.4:80\"不是 IP 地址，保留原值 192.168.1.9",
        "共享端口\"65536\"不是 1 到 65535 的整数，保留原值 7000"}},
      {"10.0.0.1", "80x", "10.0.0.1", 7000, {"共享端口\"80x\"不是 1 到 65535 的整数，保留原值 7000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.port);
    Settings s = defaultSettings();
    s.shareAddress = "192.168.1.9";
    s.sharePort = 7000;
    publish(s);
    SettingsWindow w(SettingsPage::ExportPage, window_.get());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* share = child<QCheckBox>(&w, "选择框3");
    auto* address = child<QLineEdit>(&w, "编辑框5");
    auto* port = child<QLineEdit>(&w, "编辑框6");
    auto* note = child<QLabel>(&w, "标签16");
    ASSERT_TRUE(share && address && port && note);
    EXPECT_FALSE(share->isChecked());
    EXPECT_EQ(address->text(), q("192.168.1.9"));
    EXPECT_EQ(port->text(), q("7000"));
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(w.size(), QSize(176, 307));
    QTest::mouseClick(share, Qt::LeftButton, {}, QPoint(6, share->height() / 2));
    retype(address, q(c.address));
    QTest::keyClick(address, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), port);
    retype(port, q(c.port));
    std::string noteText;
    std::string statusText;
    // The same sentences are expected in two places: one a line in the note, and joined by "；" on
    // the status line, which shows them as a single text.
    for (const char* line : c.notes) {
      noteText += (noteText.empty() ? "" : "\n") + std::string(line);
      statusText += (statusText.empty() ? "" : "；") + std::string(line);
    }
    // A red note on the page while a value is wrong, inside the window.
    EXPECT_EQ(note->isVisible(), !c.notes.empty());
    // With no faults the expected text is empty, so the note must be cleared as well as hidden.
    EXPECT_EQ(note->text(), q(noteText.c_str()));
    if (!c.notes.empty()) {
      EXPECT_GT(w.height(), 307);
      EXPECT_LE(note->mapTo(&w, note->rect().bottomRight()).y(), w.height());
    }
    w.close();
    const Settings stored = settingsInFile();
    // A bad address or port does not hold up the rest of the page: the share switch is saved in
    // every case.
    EXPECT_EQ(stored.shareList, 1);
    EXPECT_EQ(stored.shareAddress, c.savedAddress);
    EXPECT_EQ(stored.sharePort, c.savedPort);
    EXPECT_EQ(currentSettings()->shareAddress, c.savedAddress);
    const std::vector<std::string> texts = takeStatusTexts();
    if (c.notes.empty()) {
      EXPECT_TRUE(texts.empty());
    } else {
      EXPECT_EQ(texts, std::vector<std::string>{g(statusText.c_str())});
    }
  }
}

TEST_F(SettingsWindowTest, AWaitThatIsNoNumberKeepsItsValueAndTheStatusLineSaysSo) {
  // Each of these is refused for the wait: no text, letters, a unit, a minus sign, a comma as
  // decimal mark, and a number that as milliseconds would be 99999999000, more than a 32-bit int
  // holds. Unlike a typed 0, none is moved to the minimum; the old value stays.
  const char* const texts[] = {"", "abc", "30s", "-3", "1,5", "99999999"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Settings s = defaultSettings();
    s.checkWaitMs = 1500;
    s.sizeWaitMs = 20000;
    publish(s);
    SettingsWindow w(SettingsPage::CheckPage, window_.get());
    w.show();
    retype(w.findChild<QLineEdit*>(q("编辑框2")), q(text));
    retype(w.findChild<QLineEdit*>(q("编辑框3")), q("7"));
    w.close();
    EXPECT_EQ(settingsInFile().checkWaitMs, 1500);
    // The other wait is valid and is still saved, so one bad box does not discard the page.
    EXPECT_EQ(settingsInFile().sizeWaitMs, 7000);
    EXPECT_EQ(currentSettings()->checkWaitMs, 1500);
    // The message quotes the text as typed, even when it is empty, and names the kept value in
    // seconds.
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{g("检测等待\"") + g(text) + g("\"不是秒数，保留原值 1.5 秒")});
  }
}

TEST_F(SettingsWindowTest, ClosingTheExportPageWritesAllKeysInTheirOrder) {
  Settings s = defaultSettings();
  // These three belong to the other pages. They must come through a save of the export page
  // unchanged.
  s.checkWaitMs = 1500;
  s.playerType = 1;
  s.playerPath = g("/opt/播放器/mpv {--fs $直播地址}");
  publish(s);
  SettingsWindow w(SettingsPage::ExportPage, window_.get());
  w.show();
  auto* separator = child<QLineEdit>(&w, "编辑框1");
  auto* txt = child<QRadioButton>(&w, "单选框1");
  auto* tv = child<QRadioButton>(&w, "单选框2");
  ASSERT_TRUE(separator && txt && tv);
  EXPECT_EQ(separator->text(), q(","));
  EXPECT_TRUE(txt->isChecked());
  EXPECT_FALSE(tv->isChecked());
  // Not ASCII, so it arrives as input method text and has to reach the file in GBK.
  retype(separator, q("——"));
  QTest::mouseClick(tv, Qt::LeftButton);
  EXPECT_FALSE(txt->isChecked());
  auto* bestFirst = child<QCheckBox>(&w, "选择框2");
  auto* perName = child<QSpinBox>(&w, "调节框2");
  ASSERT_TRUE(bestFirst && perName);
  EXPECT_FALSE(bestFirst->isChecked());
  // The lowest value is shown as a word, not a number. From there two presses of Up give the 2
  // expected in the file.
  EXPECT_EQ(perName->text(), q("不限"));
  QTest::mouseClick(bestFirst, Qt::LeftButton, {}, QPoint(6, bestFirst->height() / 2));
  QTest::keyClick(perName, Qt::Key_Up);
  QTest::keyClick(perName, Qt::Key_Up);
  w.close();

  // Compares the whole file byte for byte, so a new key, another order or another default has to
  // be entered here as well. Keys with empty values are written too. The lines changed on the page
  // are 分割符, 后缀, 最好优先 and 每名最多.
  EXPECT_EQ(settingsFileText(), g("[检测设置]\n"
                                  "检测长度=0\n"
                                  "检测延迟=0\n"
                                  "检测等待=1500\n"
                                  "长宽等待=20000\n"
                                  "同时检测=1\n"
                                  "历史保留次数=30\n"
                                  "连续失效次数=3\n"
                                  "同名保留个数=3\n"
                                  "显示检测结果=1\n"
                                  "默认UA=\n"
                                  "复检次数=1\n"
                                  "检测画面=0\n"
                                  "[播放设置]\n"
                                  "是否允许多个播放器=0\n"
                                  "播放器类型=1\n"
                                  "播放器路径=/opt/播放器/mpv {--fs $直播地址}\n"
                                  "[界面配色]\n"
                                  "默认颜色=0\n"
                                  "检测颜色=15346453\n"
                                  "有效颜色=0\n"
                                  "超时颜色=13643728\n"
                                  "失效颜色=3672567\n"
                                  "[导出设置]\n"
                                  "分割符=——\n"
                                  "后缀=tv\n"
                                  "最好优先=1\n"
                                  "每名最多=2\n"
                                  "共享列表=0\n"
                                  "共享地址=127.0.0.1\n"
                                  "共享端口=8080\n"
                                  "导出频道名=0\n"
                                  "共享口令=\n"
                                  "节目指南地址=\n"
                                  "[网络设置]\n"
                                  "下载时限=600\n"
                                  "[界面设置]\n"
                                  "启动时载入列表=1\n"

                                  "[定时维护]\n"
                                  "定时维护=0\n"
                                  "更新间隔=360\n"
                                  "检测间隔=360\n"
                                  "检测范围=0\n"
                                  "清理失效=0\n"));
}

// The guide address is typed on the export page, under the other rows,
// inside the page, and saved trimmed into 导出设置.
TEST_F(SettingsWindowTest, TheGuideAddressIsTypedOnTheExportPageAndSaved) {
  Settings s = defaultSettings();
  s.guideAddress = "http://old/e.xml";
  publish(s);
  SettingsWindow w(SettingsPage::ExportPage, window_.get());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* box = child<QLineEdit>(&w, "编辑框9");
  auto* caption = child<QLabel>(&w, "标签26");
  ASSERT_TRUE(box && caption);
  EXPECT_EQ(box->text(), q("http://old/e.xml"));
  EXPECT_TRUE(box->isVisible());
  // Nothing of the row is cut off by the page or the button strip.
  const QWidget* page = child<QGroupBox>(&w, "模式2_自定义导出格式");
  // The box at y 255 with a height of 19 ends at 273, within the 282 - 4 = 278 allowed here.
  EXPECT_LE(box->geometry().bottom(), page->height() - 4);
  // A label narrower than its size hint would show its text cut off.
  EXPECT_GE(caption->width(), caption->sizeHint().width());
  retype(box, q(" https://epg.example/guide.xml.gz "));
  w.close();
  EXPECT_EQ(settingsInFile().guideAddress, "https://epg.example/guide.xml.gz");
  EXPECT_EQ(currentSettings()->guideAddress, "https://epg.example/guide.xml.gz");
  // Looks for the key in the raw file as well, which pins the name the value is stored under.
  EXPECT_NE(settingsFileText().find(g("节目指南地址=https://epg.example/guide.xml.gz")), std::string::npos);
}

TEST_F(SettingsWindowTest, TheSuffixRadioButtonsFollowTheSuffix) {
  struct Case {
    const char* suffix;
    bool txt, tv, m3u;
  };
  // The comparison is exact, so "TXT" selects no button, just like the unknown "csv".
  const Case cases[] = {{"txt", true, false, false},
                        {"tv", false, true, false},
                        {"m3u", false, false, true},
                        {"csv", false, false, false},
                        {"TXT", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    Settings s = defaultSettings();
    s.exportSuffix = c.suffix;
    publish(s);
    SettingsWindow w(SettingsPage::ExportPage, window_.get());
    w.show();
    EXPECT_EQ(w.findChild<QRadioButton*>(q("单选框1"))->isChecked(), c.txt);
    EXPECT_EQ(w.findChild<QRadioButton*>(q("单选框2"))->isChecked(), c.tv);
    EXPECT_EQ(w.findChild<QRadioButton*>(q("单选框3"))->isChecked(), c.m3u);
    w.close();
    // With no button on, closing must keep the stored suffix and not replace it by one of the
    // three choices.
    EXPECT_EQ(settingsInFile().exportSuffix, c.suffix);
  }

  // Picking the playlist is stored like the other two.
  SettingsWindow w(SettingsPage::ExportPage, window_.get());
  // The last case left "TXT" in the settings, so this window starts with no button on and the
  // click alone decides the result.
  w.show();
  QTest::mouseClick(w.findChild<QRadioButton*>(q("单选框3")), Qt::LeftButton);
  EXPECT_FALSE(w.findChild<QRadioButton*>(q("单选框1"))->isChecked());
  EXPECT_FALSE(w.findChild<QRadioButton*>(q("单选框2"))->isChecked());
  w.close();
  EXPECT_EQ(settingsInFile().exportSuffix, "m3u");
  EXPECT_EQ(currentSettings()->exportSuffix, "m3u");
}

TEST_F(SettingsWindowTest, PlayerPageFillsAndReadsBack) {
  struct Case {
    long long type;
    bool vlc, custom;
  };
  // Type 0 is VLC and 1 the custom path. With 2 neither button is on, and closing must not turn it
  // into one of the known types.
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
    SCOPED_TRACE(c.type);
    Settings s = defaultSettings();
    s.playerType = c.type;
    s.playerPath = g("/usr/bin/mpv");
    publish(s);
    SettingsWindow w(SettingsPage::PlayerPage, window_.get());
    w.show();
    EXPECT_EQ(w.findChild<QRadioButton*>(q("单选_VLC播放器"))->isChecked(), c.vlc);
    EXPECT_EQ(w.findChild<QRadioButton*>(q("单选_自定义路径"))->isChecked(), c.custom);
    EXPECT_FALSE(w.findChild<QCheckBox*>(q("选择框1"))->isChecked());
    EXPECT_EQ(w.findChild<QLineEdit*>(q("编辑框4"))->text(), q("/usr/bin/mpv"));
    w.close();
    EXPECT_EQ(settingsInFile().playerType, c.type);  // untouched, even the unknown type
  }

  SettingsWindow w(SettingsPage::PlayerPage, window_.get());
  w.show();
  QTest::mouseClick(w.findChild<QRadioButton*>(q("单选_自定义路径")), Qt::LeftButton);
  QTest::mouseClick(w.findChild<QCheckBox*>(q("选择框1")), Qt::LeftButton);
  // The braces and the $ placeholder are ordinary characters to the page; the whole text is stored
  // as typed.
  retype(w.findChild<QLineEdit*>(q("编辑框4")), q("/opt/播放器/play {/url=$直播地址}"));
  w.close();
  const Settings stored = settingsInFile();
  EXPECT_EQ(stored.playerType, 1);
  EXPECT_EQ(stored.allowSeveralPlayers, 1);
  EXPECT_EQ(stored.playerPath, g("/opt/播放器/play {/url=$直播地址}"));
  EXPECT_EQ(stored.loadListAtStart, 1) << "untouched";

  // The start-up list switch, on by default, ticked off by the user.
  SettingsWindow again(SettingsPage::PlayerPage, window_.get());
  again.show();
  auto* atStart = again.findChild<QCheckBox*>(q("选择框4"));
  ASSERT_NE(atStart, nullptr);
  EXPECT_TRUE(atStart->isChecked());
  // A click near the left edge, on the tick mark, turns the default 1 into 0.
  QTest::mouseClick(atStart, Qt::LeftButton, {}, QPoint(6, atStart->height() / 2));
  again.close();
  EXPECT_EQ(settingsInFile().loadListAtStart, 0);
  EXPECT_EQ(currentSettings()->loadListAtStart, 0);
}

TEST_F(SettingsWindowTest, AReadOnlySettingsFileGivesAMessageAndTheSettingsHoldForThisRun) {
  const std::string old = g("[导出设置]\n分割符=;\n");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the file is made read-only.
  std::ofstream(files_.settingsPath, std::ios::binary) << old;
  // Mode bits do not stop root, so the test relies on being run as an ordinary user.
  ASSERT_EQ(chmod(files_.settingsPath.c_str(), 0444), 0);
  // Loads the published settings from the same file, so the separator typed below is the only edit
  // that the save has to carry.
  publish(readSettingsFile(files_.settingsPath));

  SettingsWindow w(SettingsPage::ExportPage, window_.get());
  w.show();
  retype(w.findChild<QLineEdit*>(q("编辑框1")), q("|"));
  w.close();
  const std::vector<std::string> messages = takeMessages();
  // Fatal, because messages[0] is read next. It also makes sure that one failed save is not
  // reported twice.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(g("设置没能保存到 pz.ini")), std::string::npos) << utf8FromGbk(messages[0]);
  // The reason has to name the file and the system's cause. Only parts of the message are searched
  // for, so its other wording can change.
  EXPECT_NE(messages[0].find(g("原因: 无法写入“") + files_.settingsPath + g("”：没有访问权限")), std::string::npos)
      << utf8FromGbk(messages[0]);
  // The failed save leaves the old bytes in place, neither emptied nor half written.
  EXPECT_EQ(settingsFileText(), old);
  // The new separator is in force although it could not be saved, so the user's choice lasts until
  // the program ends.
  EXPECT_EQ(currentSettings()->exportSeparator, "|");
}

}  // namespace
}  // namespace tivora::testing
