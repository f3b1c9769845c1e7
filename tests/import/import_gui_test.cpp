// The encoding window, the file commands and drops in the real window over
// the real store.
#include <gtest/gtest.h>

#include "store/sidecar/sidecar_upkeep.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>
#include <fstream>
#include <unistd.h>

#include "app/commands.h"
#include "checker/probe_engine.h"
#include "import/import_run.h"
#include "import/encoding_window.h"
#include "import/import_commands.h"
#include "import/text_preview.h"
#include "store/source_repository.h"
#include "tests/gui/app_fixture.h"
#include "tests/import/exchange_file.h"
#include "tests/import/refusing_source.h"
#include "tests/support/not_list_files.h"
#include "tests/support/ui_gap_meter.h"

namespace tivora::testing {
namespace {

// Builds the bytes by hand so they do not depend on the machine's byte order: the mark FF FE, then
// each unit low byte first. A comma, U+002C, goes out as 2C 00, so the result holds zero bytes and
// must be handled by size.
std::string utf16le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// The import buffer and the manual-entry flag are reached through free functions and outlive a
// single test, so SetUp resets both before the application starts. Opening and importing run
// partly on jobs, so the tests wait with onlyWindow() or waitForJobs() before they look at the
// result.
class ImportWindow : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ImportBuffer().clear();
    ManualEntryFlag() = false;
    // Hand-over files land where the test can see them.
    previousTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // This comes before start(), so everything the application does from start-up on sees the
    // test's folder. The last argument replaces a value that is already set.
    setenv("TMPDIR", dir_.c_str(), 1);
    ASSERT_EQ(start(), StartupResult::Ready);
  }
  void TearDown() override {
    // An unset TMPDIR and an empty one are both remembered as "", so both end up unset here. The
    // environment belongs to the whole process and would otherwise carry over into the next test.
    if (previousTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", previousTmp_.c_str(), 1);
    AppFixture::TearDown();
  }
  std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is given back. Writing a std::string goes by its size, so the zero
    // bytes of UTF-16 text reach the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::vector<EncodingWindow*> openWindows() {
    std::vector<EncodingWindow*> open;
    for (EncodingWindow* w : window_->findChildren<EncodingWindow*>()) {
      // Closing a widget hides it but need not delete it at once, so a closed window can still be
      // found among the children. Only visible ones count as open.
      if (w->isVisible()) open.push_back(w);
    }
    return open;
  }
  // The file is read on a job: the window comes a moment later.
  EncodingWindow* onlyWindow() {
    waitUntil([&] { return !openWindows().empty(); }, 20000);
    settle();
    // The list is fetched afresh after settle(), so a second window that opens a little late is
    // counted too. With no window the result is null, which is why callers check it with ASSERT_NE
    // before using it.
    const auto open = openWindows();
    EXPECT_EQ(open.size(), 1u);
    return open.empty() ? nullptr : open.front();
  }
  // Gives the box's text in GBK, the encoding of the expected texts made with g(), so the two can
  // be compared byte by byte.
  std::string boxText(EncodingWindow* w) { return gbkFromUtf8(w->textBox()->toPlainText().toStdString()); }
  bool handOverFilesLeft() {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. Only the
      // top level of dir_ is searched, which is where TMPDIR points.
      if (e.path().filename().string().rfind("JMLS", 0) == 0) return true;
    }
    return false;
  }
  // Hands the window a drop of local file URLs, as a file manager would. The event is delivered
  // directly, so the handler has returned before `mime` and `event` go out of scope, but a file it
  // accepted may still be being read on a job. Callers therefore wait for the window, message or
  // rows they expect.
  void drop(const std::vector<std::string>& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    mime.setUrls(urls);
    // The event is passed on through a QObject pointer because event() is public in QObject and
    // protected in QWidget. The call is virtual and still reaches the window's own handler.
    QDropEvent event(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: the offscreen platform has no drag
    // manager to route a synthetic drop.
    static_cast<QObject*>(window_.get())->event(&event);
  }
  // `name` may contain folders, which must exist already. It is joined to dir_ here, so callers
  // give a path relative to dir_.
  std::string makeExchangeFile(const std::string& name, const std::vector<NewSource>& records) {
    return writeExchangeFile((dir_ / name).string(), records);
  }

  std::string previousTmp_;
};

TEST_F(ImportWindow, LayoutAndTexts) {
  openManualEntry();
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("编码窗口"));
  EXPECT_EQ(w->size(), QSize(706, 351));
  // Centred on the main window, not over its command bar.
  EXPECT_LE((w->geometry().center() - window_->geometry().center()).manhattanLength(), 4);
  // openWindows() depends on this parent: it finds encoding windows among the main window's
  // children.
  EXPECT_EQ(w->parentWidget(), window_.get());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->textBox()->objectName(), QStringLiteral("编辑框1"));
  EXPECT_EQ(w->textBox()->geometry(), QRect(-1, 0, 562, 327));
  EXPECT_EQ(w->textBox()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(w->textBox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QComboBox* list = w->encodingList();
  EXPECT_EQ(list->objectName(), QStringLiteral("组合框1"));
  EXPECT_EQ(list->geometry(), QRect(597, 7, 102, 20));
  // Fatal, because the three item texts below mean something only if the list has exactly these
  // items.
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0), "ANSI");
  EXPECT_EQ(list->itemText(1), "UTF-8");
  EXPECT_EQ(list->itemText(2), "Unicode");
  EXPECT_EQ(w->confirmButton()->text(), QStringLiteral("确定编码"));
  EXPECT_EQ(w->confirmButton()->geometry(), QRect(589, 47, 94, 34));
  auto* label1 = w->findChild<QLabel*>(QStringLiteral("标签1"));
  auto* label2 = w->findChild<QLabel*>(QStringLiteral("标签2"));
  auto* label3 = w->findChild<QLabel*>(QStringLiteral("标签3"));
  ASSERT_TRUE(label1 && label2 && label3);
  EXPECT_EQ(label1->text(), QStringLiteral("编码:"));
  EXPECT_EQ(label1->geometry(), QRect(565, 8, 32, 19));
  EXPECT_EQ(label3->text(), QStringLiteral("导入说明:"));
  EXPECT_EQ(label3->geometry(), QRect(566, 127, 57, 20));
  // Only the end of the explanation is fixed here; the words before it can change without failing
  // the test.
  EXPECT_TRUE(label2->text().endsWith(QStringLiteral("如果出现乱码,请手动选择编码来修正。")));
  EXPECT_EQ(label2->geometry(), QRect(569, 135, 129, 40));
  // Manual entry: the list is off and the flag spent; a file's window has it on again.
  EXPECT_FALSE(list->isEnabled());
  EXPECT_FALSE(ManualEntryFlag());
  // Closed before the next file is loaded, since onlyWindow() expects exactly one visible window.
  w->close();
  loadTextFileForImport(writeFile("a.txt", "A,http://x\n"), window_.get());
  EncodingWindow* next = onlyWindow();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->encodingList()->isEnabled());
  EXPECT_EQ(boxText(next), "A,http://x\n");
}

// The window opens on the reading the bytes are in (a mark decides, else
// valid UTF-8 beyond ASCII is UTF-8, else ANSI), so 确定编码 at once stores
// the names right; each pick decodes the file's bytes again.
TEST_F(ImportWindow, EachFileOpensInItsOwnReadingAndEachPickDecodesTheBytesAgain) {
  const std::string text = "频道,http://a/1\n凤凰 rtmp://b/2\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;  // expected first text (GBK)
    int opensIn;        // the list's item when the window opens
  };
  // In GBK 频道 is C6 B5 B5 C0: the second B5 cannot start a UTF-8 character, so the first file
  // opens as ANSI. The marked file's expected text has no mark in it, so the mark must not reach
  // the box. The last file is valid UTF-8 too, but has nothing beyond ASCII and stays ANSI.
  const Case cases[] = {
      {"gbk.txt", g(text.c_str()), g(text.c_str()), 0},
      {"utf8bom.txt", "\xEF\xBB\xBF" + text, g(text.c_str()), 1},
      {"utf8.txt", text, g(text.c_str()), 1},
      {"utf16.txt", utf16le(u"频道,http://a/1\n凤凰 rtmp://b/2\n"), g(text.c_str()), 2},
      {"ascii.txt", "CCTV,http://a/1\n", "CCTV,http://a/1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadTextFileForImport(writeFile(c.name, c.bytes), window_.get());
    EncodingWindow* w = onlyWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->encodingList()->currentIndex(), c.opensIn);
    EXPECT_EQ(boxText(w), c.shown);
    // The edit makes the next check meaningful: without it, text left standing in the box would
    // look the same as text decoded afresh.
    w->textBox()->setPlainText(QStringLiteral("edited"));
    // Emitting activated stands for the user's pick. It passes the index to the window's handler
    // without moving the list's own current item.
    emit w->encodingList()->activated(0);
    const std::string raw = boxText(w);  // the bytes as they stand
    if (c.opensIn == 2) {
      // Read as plain bytes, the UTF-16 file has seven bytes before its first zero: FF FE, two
      // each for 频 and 道, and the 2C of the comma.
      EXPECT_LT(raw.size(), 10u);  // cut at the first zero byte
    } else if (c.opensIn == 1) {
      EXPECT_NE(raw, c.shown);
    }
    w->textBox()->setPlainText(QStringLiteral("edited"));
    // Going back to the first reading must give the first text exactly, which works only if the
    // file's bytes are kept apart from what the box shows.
    emit w->encodingList()->activated(c.opensIn);
    EXPECT_EQ(boxText(w), c.shown);  // the edit gone
    w->close();
    settle();
  }
}

// A UTF-8 list confirmed as it opens stores its names as written.
TEST_F(ImportWindow, AUtf8ListConfirmedAtOnceStoresItsNamesRight) {
  loadTextFileForImport(writeFile("list.txt", "凤凰卫视,http://a/1\n"), window_.get());
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  // Nothing is picked from the list before the click, so the stored name depends wholly on the
  // reading the window opened with. Taken as ANSI, the same bytes would give other characters.
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  waitForJobs();
  const std::vector<StoredRow> rows = storedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, g("凤凰卫视"));
}

TEST_F(ImportWindow, ConfirmingImportsTheEditedTextOnAJob) {
  loadTextFileForImport(writeFile("list.txt", g("甲,http://a/1\n乙,http://a/2\n说明行\n")), window_.get());
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  // The edit renames the first entry and adds a fourth line, so the rows expected below can come
  // only from the box and not from the file.
  w->textBox()->setPlainText(QStringLiteral("甲改,http://a/1\n乙,http://a/2\n说明行\n丙 udp://c\n"));
  // Throws away the texts shown so far, so that texts[0] below is the first one of this import.
  takeStatusTexts();
  w->confirmButton()->click();
  // click() runs the handler before it returns, so the buffer must be empty already, before the
  // job has finished.
  EXPECT_TRUE(ImportBuffer().empty());
  waitForJobs();
  // Row 0 of the grid is the heading, so three sources make four rows. 说明行 holds no address and
  // gives no row.
  waitUntil([&] { return sourceGrid().rowCount() == 4; });
  settle();
  EXPECT_TRUE(openWindows().empty());
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, g("甲改"));
  EXPECT_EQ(rows[2].name, g("丙 "));
  EXPECT_EQ(rows[2].address, "udp://c");
  ASSERT_EQ(sourceGrid().rowCount(), 4);
  EXPECT_EQ(sourceGrid().cellText(1, 2), g("甲改"));
  EXPECT_FALSE(handOverFilesLeft());
  const auto texts = takeStatusTexts();
  // At least three, because other texts may come between the second and the last. The last is
  // compared by its start only.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], g("当前正在导入节目源数据中 请勿操作其他功能！"));
  EXPECT_EQ(texts[1], g("节目源导入完毕！ 共导入:3条 正在刷新列表..."));
  EXPECT_EQ(texts.back().rfind(g("数据载入完毕！ 共载入节目源:3条"), 0), 0u);
}

TEST_F(ImportWindow, AHundredThousandLinesArriveWhole) {
  std::string text = "\xEF\xBB\xBF";
  // The loop index is in both the name and the address, so a line that is lost, doubled or moved
  // shows up at the ends of the grid.
  for (int i = 0; i < 100000; ++i) text += "频道" + std::to_string(i) + ",http://s.example/" + std::to_string(i) + "\r\n";
  QElapsedTimer timer;
  timer.start();
  loadTextFileForImport(writeFile("big.txt", text), window_.get());
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  settle();
  // restart() gives the elapsed time and begins again from zero, so the second figure covers the
  // pick alone. Both times are only recorded and do not decide the test.
  const qint64 openMs = timer.restart();
  emit w->encodingList()->activated(1);
  settle();
  const qint64 pickMs = timer.restart();
  RecordProperty("open_ms", std::to_string(openMs));
  RecordProperty("pick_ms", std::to_string(pickMs));
  w->confirmButton()->click();
  waitForJobs();
  waitUntil([&] { return sourceGrid().rowCount() == 100001; }, 60000);
  settle();
  ASSERT_EQ(sourceGrid().rowCount(), 100001);
  EXPECT_EQ(sourceGrid().cellText(100000, 2), g("频道99999"));
  EXPECT_EQ(sourceGrid().cellText(1, 3), "http://s.example/0");
  EXPECT_FALSE(handOverFilesLeft());
}

TEST_F(ImportWindow, ConfirmingAnEmptyBoxOnlyEmptiesTheBuffer) {
  loadTextFileForImport(writeFile("a.txt", "A,http://x\n"), window_.get());
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  w->textBox()->clear();
  w->confirmButton()->click();
  settle();
  EXPECT_TRUE(ImportBuffer().empty());
  EXPECT_EQ(openWindows().size(), 1u);
  // A pick decodes what the buffer holds. The file still has its line, so an empty box here shows
  // that the buffer was emptied and that the pick does not read the file again.
  emit w->encodingList()->activated(0);
  EXPECT_TRUE(w->textBox()->toPlainText().isEmpty());
  EXPECT_EQ(context_->jobs.running(), 0);
  EXPECT_TRUE(storedRows().empty());
}

TEST_F(ImportWindow, AMissingFileGivesAMessageInsteadOfAnEmptyWindow) {
  loadTextFileForImport((dir_ / "absent.txt").string(), window_.get());
  // The file is looked at on a job, so the message arrives later. mutex_ guards messages_ and is
  // held only for each look, not while the wait goes on.
  waitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !messages_.empty();
  });
  settle();
  EXPECT_EQ(takeMessages(), std::vector<std::string>{g("无法导入“absent.txt”：文件不存在。")});
  EXPECT_TRUE(openWindows().empty());
}

TEST_F(ImportWindow, DropsOfSeveralFilesDoNothingAndOtherNamesGetAMessage) {
  const std::string a = writeFile("a.txt", "A,http://x\n");
  const std::string b = writeFile("b.txt", "B,http://y\n");
  // Both names have an accepted extension, so only the number of files can be the reason that
  // nothing happens.
  drop({a, b});
  settle();
  EXPECT_TRUE(openWindows().empty());
  EXPECT_TRUE(takeMessages().empty());
  for (const char* name : {"list.csv", "noext"}) {
    drop({writeFile(name, "D,http://w\n")});
    settle();
    // `name` is added without conversion because ASCII letters have the same bytes in GBK and
    // UTF-8.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{g("不支持导入“") + name +
                                                       g("”：只能导入 .txt、.tv、.m3u、.m3u8 或 .KVB 文件。")});
  }
  EXPECT_TRUE(openWindows().empty());
  EXPECT_EQ(context_->jobs.running(), 0);
  // Letter case of the extension does not matter.
  drop({writeFile("UPPER.TXT", "C,http://z\n")});
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(boxText(w), "C,http://z\n");
}

// Files that are no list files give their message without holding the
// window; the window keeps answering real input meanwhile.
TEST_F(ImportWindow, FilesThatAreNoListFilesGiveTheirMessageWhileTheWindowAnswers) {
  testsupport::NotListFiles files;
  // The size asked for is 268435456 + 1 bytes, one more than 256 MB, so the huge file is just over
  // the limit. The macro is needed because a fatal assertion inside the helper leaves only the
  // helper, and the test would go on with missing files.
  ASSERT_NO_FATAL_FAILURE(testsupport::makeNotListFiles(dir_.string(), (256ll << 20) + 1, &files));
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {files.fifo, g("无法导入“pipe.txt”：它不是普通文件（可能是设备或管道）。")},
      {files.zero, g("无法导入“zero.txt”：它不是普通文件（可能是设备或管道）。")},
      {files.folder, g("无法导入“folder.txt”：这是一个文件夹。")},
      {files.huge, g("无法导入“huge.txt”：文件超过 256 MB 的上限。")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Clears messages left by the case before, so the wait below cannot end on an old one.
    takeMessages();
    QElapsedTimer timer;
    timer.start();
    drop({c.path});
    // A key typed into the grid right after the drop is served.
    window_->grid()->setFocus();
    // keyClick delivers the key before it returns, so the test gets past this line only when the
    // window's thread is free to handle it. A blocking open of the pipe on that thread, with no
    // writer at the other end, would hold it up.
    QTest::keyClick(window_->grid(), Qt::Key_Down);
    waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return !messages_.empty();
    });
    // The property is named after the file, for example "pipe.txt_ms". The time is recorded and
    // not judged.
    RecordProperty(c.path.substr(c.path.rfind('/') + 1) + "_ms", std::to_string(timer.elapsed()));
    EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(openWindows().empty());
  }
}

TEST_F(ImportWindow, OneLineOfAHundredMegabytesShowsItsStartAndTheWindowKeepsAnswering) {
  std::string line = g("频道说明");
  // Fills the line up to 104857600 bytes with no line end, so the file cannot be cut at a line
  // break.
  line.resize(100u << 20, 'x');
  const std::string path = writeFile("oneline.txt", line);
  // The test's own copy of the 100 MB is let go before the measuring starts.
  line.clear();
  line.shrink_to_fit();
  // The longest time the UI thread went without serving a 10 ms timer.
  testsupport::UiGapMeter gaps(10);
  drop({path});
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  // The pick is measured too, since it decodes the text a second time.
  emit w->encodingList()->activated(1);
  settle();
  gaps.stop();
  RecordProperty("longest_ui_gap_ms", std::to_string(gaps.longest()));
  // A frozen window would be frozen for minutes.
  EXPECT_LT(gaps.longest(), 5000);
  EXPECT_FALSE(w->showsWholeText());
  // The box holds only the start of the file, so an edit there could not stand for the whole text;
  // confirming goes by the file instead.
  EXPECT_TRUE(w->textBox()->isReadOnly());
  EXPECT_TRUE(w->partNote()->isVisible());
  EXPECT_EQ(w->partNote()->text(),
            QStringLiteral("文件较大：这里只显示开头部分，不能编辑；按“确定编码”将以所选编码导入整个文件。"));
  // size() counts UTF-16 units and the limit counts bytes. A decoded character takes at least as
  // many bytes as units, so a limit in bytes also bounds the units.
  EXPECT_LE(w->textBox()->toPlainText().size(), static_cast<qsizetype>(kShownLineBytes + 3));
  // Escape closes it, as real input.
  QTest::keyClick(w->textBox(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(openWindows().empty());
}

TEST_F(ImportWindow, ConfirmingAPartlyShownFileImportsTheWholeFile) {
  std::string text = g("甲,http://a/1\n");
  // This line is twice the shown length and holds no address, so it gives no source. It pushes the
  // last two entries out of the shown part, and they can be stored only if the file itself is
  // imported.
  text += std::string(kShownLineBytes * 2, 'x') + "\n";
  text += g("乙,http://a/2\n丙,rtmp://a/3\n");
  drop({writeFile("long.txt", text)});
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->showsWholeText());
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  waitUntil([&] { return sourceGrid().rowCount() == 4; }, 20000);
  waitForJobs();
  EXPECT_TRUE(openWindows().empty());
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].name, g("丙"));
  EXPECT_FALSE(handOverFilesLeft());
}

TEST_F(ImportWindow, TypedLinesTheStoreRefusesComeBackInTheWindow) {
  // The store takes the first row and refuses the second.
  SourceStore().Close();
  // The argument is the number of the first record refused: with 2, one record goes in and the
  // next fails with a full disk.
  ASSERT_TRUE(SourceStore().OpenDataSource(std::make_unique<RefusingSource>(2)));
  openManualEntry();
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  w->textBox()->setPlainText(QStringLiteral("甲,http://1\n乙,http://2\n说明\n丙,rtmp://3\n"));
  QTest::mouseClick(w->confirmButton(), Qt::LeftButton);
  waitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !messages_.empty();
  }, 20000);
  waitForJobs();
  EXPECT_EQ(takeMessages(),
            std::vector<std::string>{g("部分节目源未能保存，未保存的行已放回编码窗口，可稍后再次确定导入。")});
  EncodingWindow* again = onlyWindow();
  ASSERT_NE(again, nullptr);
  // What comes back is built from the sources not stored, not from the typed text: 说明 was no
  // source and is gone, and 甲 is already in the store. Confirming again would therefore not store
  // 甲 twice.
  EXPECT_EQ(boxText(again), g("乙,http://2\n丙,rtmp://3\n"));
  EXPECT_FALSE(again->encodingList()->isEnabled());
  EXPECT_FALSE(handOverFilesLeft());
  const auto texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  // The total counts sources and not lines: four lines were typed, three of them with an address.
  EXPECT_EQ(texts.back(), g("节目源导入失败！ 已导入:1条 共3条 错误信息:磁盘已满。"));
}

TEST_F(ImportWindow, ManualEntryAfterAnAbandonedFileStartsEmpty) {
  loadTextFileForImport(writeFile("a.txt", "A,http://x\n"), window_.get());
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  // Leaves the file without confirming, so its text has not been used up by an import when manual
  // entry opens.
  QTest::keyClick(w, Qt::Key_Escape);
  settle();
  EXPECT_TRUE(openWindows().empty());
  openManualEntry();
  EncodingWindow* manual = onlyWindow();
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->textBox()->toPlainText().isEmpty());
}

TEST_F(ImportWindow, ADroppedPlaylistShowsItsEntriesInTheUtf8ReadingAndImportsThem) {
  // The file is written in GBK and its extension in capitals. The first group name has a comma
  // inside quotes, the second address has no entry line before it, and the third entry has an
  // option line but no group.
  drop({writeFile("list.M3U", g("#EXTM3U\r\n#EXTINF:-1 group-title=\"卫视,高清\",湖南卫视\r\nhttp://h/1\r\n"
                                "http://nameless/2\r\n#EXTINF:-1,东方卫视\r\n#EXTVLCOPT:x=y\r\nrtmp://h/3\r\n"))});
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->encodingList()->isEnabled());
  EXPECT_EQ(w->encodingList()->currentText(), "UTF-8");
  // The entry's group comes as a group line; an entry without one ends it.
  EXPECT_EQ(boxText(w), g("卫视,高清,#genre#\n湖南卫视,http://h/1\n,#genre#\n东方卫视,rtmp://h/3\n"));
  w->confirmButton()->click();
  waitForJobs();
  waitUntil([&] { return sourceGrid().rowCount() == 3; });
  const auto rows = storedRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, g("湖南卫视"));
  EXPECT_EQ(rows[1].address, "rtmp://h/3");
  // What the playlist said beyond the lines went along with the confirmed text.
  PlaylistExtras extras;
  // The extras are looked up by ID and address together, so both are taken from the stored row.
  ASSERT_TRUE(sidecarPlaylistExtrasOf(SourceStore(), rows[0].id, rows[0].address, &extras));
  // The info runs up to the comma before the name. The comma inside the quotes does not end it.
  EXPECT_EQ(extras.info, "-1 group-title=\"卫视,高清\"");
  ASSERT_TRUE(sidecarPlaylistExtrasOf(SourceStore(), rows[1].id, rows[1].address, &extras));
  // The option line is kept with a plain \n, although the file ends its lines with \r\n.
  EXPECT_EQ(extras.options, "#EXTVLCOPT:x=y\n");

  // Without the header a ".m3u" file is an ordinary text file.
  drop({writeFile("plain.m3u8", "A,http://x\n")});
  EncodingWindow* plain = onlyWindow();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->encodingList()->currentText(), "ANSI");
  EXPECT_EQ(boxText(plain), "A,http://x\n");
}

TEST_F(ImportWindow, ADroppedExchangeFileAddsColouredRowsWithTheirIds) {
  appendRows({{0, "old", "http://old", "t", ""}});
  reloadList();
  settle();
  // Ticked beforehand so that the check at the end can show that the import unticks it.
  window_->checkAllBox()->setChecked(true);
  const std::vector<NewSource> source = {
      {g("一"), "http://1", g("2015年11月6日9时12分5秒"), g("有效 120MS")},
      {g("二"), "rtmp://2", g("2016年1月1日"), g("失效")},
      {g("三"), "udp://3", g("2016年1月2日3时"), ""},
  };
  // A long folder name: the path is taken whole.
  const std::filesystem::path deep = dir_ / std::string(200, 'd') / std::string(100, 'e');
  std::filesystem::create_directories(deep);
  // makeExchangeFile() puts dir_ in front of the name, so the deep path is first made relative to
  // dir_.
  const std::string kvb = makeExchangeFile((deep / "x.KVB").lexically_relative(dir_).string(), source);
  takeStatusTexts();
  drop({kvb});
  waitForJobs();
  // Five rows are the heading, the old row and the three new ones.
  waitUntil([&] { return sourceGrid().rowCount() == 5; });
  settle();
  const auto stored = storedRows();
  ASSERT_EQ(stored.size(), 4u);
  ASSERT_EQ(sourceGrid().rowCount(), 5);
  for (int i = 0; i < 3; ++i) {
    // Row 0 is the heading and row 1 the old entry, so source[i] stands in row i + 2 and in
    // stored[i + 1]. Column 1 shows the running number, which equals the row; column 6 shows the
    // store's ID.
    const int row = i + 2;
    EXPECT_EQ(sourceGrid().cellText(row, 1), std::to_string(row));
    EXPECT_EQ(sourceGrid().cellText(row, 2), source[i].name);
    EXPECT_EQ(sourceGrid().cellText(row, 3), source[i].address);
    EXPECT_EQ(sourceGrid().cellText(row, 4), source[i].time);
    EXPECT_EQ(sourceGrid().cellText(row, 5), source[i].verdict);
    EXPECT_EQ(sourceGrid().cellText(row, 6), std::to_string(stored[i + 1].id));
    EXPECT_EQ(sourceGrid().rowColour(row), verdictColour(source[i].verdict));
    EXPECT_EQ(stored[i + 1].time, source[i].time);
    EXPECT_EQ(stored[i + 1].verdict, source[i].verdict);
  }
  EXPECT_FALSE(window_->checkAllBox()->isChecked());
  const auto texts = takeStatusTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], g("检测到 3 条数据正在载入中请耐心等待...."));
  // The text ends with the time taken, which differs from run to run, so only its start is
  // compared.
  EXPECT_EQ(texts[1].rfind(g("数据载入完毕！ 共载入节目源:3条  耗时:"), 0), 0u);
}

TEST_F(ImportWindow, TheWindowCountsOneSourcePerAddressAsTheTextChanges) {
  // The first line gives two sources, because an address follows its #. The #genre# line is a
  // group heading and gives none. In the third line no address follows the #, so it stays one
  // source: 2 + 0 + 1 = 3.
  loadTextFileForImport(writeFile("joined.txt", "CCTV1,http://a/1$line1#http://b/1\ncctv,#genre#\nCCTV2,http://c/1#frag\n"),
                        window_.get());
  waitUntil([&] { return !openWindows().empty(); });
  EncodingWindow* w = onlyWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->sourceCount()->text(), QStringLiteral("将导入 3 条节目源（一个地址一条）"));
  // Adds two sources, 3 + 2 = 5. The second is written in capitals, so the scheme must be
  // recognised in either case.
  w->textBox()->appendPlainText(QStringLiteral("CCTV3,rtmp://d/1#RTSP://e/1"));
  // The count follows the text with a delay, so the test waits for the old label to go and only
  // then compares the new one.
  waitUntil([&] { return w->sourceCount()->text() != QStringLiteral("将导入 3 条节目源（一个地址一条）"); }, 3000);
  EXPECT_EQ(w->sourceCount()->text(), QStringLiteral("将导入 5 条节目源（一个地址一条）"));
  w->close();
}

TEST_F(ImportWindow, TheWindowAnswersWhileAHundredThousandRowsArrive) {
  std::vector<NewSource> source;
  for (int i = 0; i < 100000; ++i) {
    // Every third entry from 0 on has a verdict, so the first one, in grid row 1, has the colour
    // checked at the end.
    source.push_back({g("频道") + std::to_string(i), "http://s/" + std::to_string(i), "t", i % 3 ? "" : g("有效")});
  }
  const std::string kvb = makeExchangeFile("big.KVB", source);
  // The longest time the UI thread went without serving a 10 ms timer.
  testsupport::UiGapMeter gaps(10);
  importDroppedFile(1, 1, kvb, "KVB");
  // Both conditions are needed: the last rows may reach the grid after the job has ended, and a
  // full grid does not mean that the job is over.
  waitUntil([&] { return context_->jobs.running() == 0 && sourceGrid().rowCount() == 100001; }, 60000);
  settle();
  gaps.stop();
  RecordProperty("longest_ui_gap_ms", std::to_string(gaps.longest()));
  ASSERT_EQ(sourceGrid().rowCount(), 100001);
  EXPECT_EQ(sourceGrid().cellText(100000, 2), g("频道99999"));
  EXPECT_EQ(sourceGrid().rowColour(1), verdictColour(g("有效")));
}

TEST_F(ImportWindow, ReloadsAndASecondImportDuringAnExchangeImportShowEachStoredRowOnce) {
  // Both files use the same addresses and differ in their names, so the rows of one can be told
  // from those of the other.
  auto make = [&](const std::string& name, int count) {
    std::vector<NewSource> source;
    for (int i = 0; i < count; ++i) source.push_back({name + std::to_string(i), "http://s/" + std::to_string(i), "t", ""});
    return makeExchangeFile(name + ".KVB", source);
  };
  const std::string first = make("a", 20000);
  const std::string second = make("b", 3000);

  // F5 pressed again and again while the rows arrive.
  importDroppedFile(1, 1, first, "KVB");
  int presses = 0;
  // Ends when the import ends, or after 200 presses if it takes longer. Events are processed for
  // up to 5 ms each time round, so that reloads and arriving rows get mixed.
  while (context_->jobs.running() > 0 && presses < 200) {
    QTest::keyClick(window_->grid(), Qt::Key_F5);
    ++presses;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  waitForJobs();
  // Without a single press during the import, the checks below would say nothing about reloading.
  EXPECT_GT(presses, 0);
  ASSERT_EQ(sourceGrid().rowCount(), 20001);
  expectGridIsStore();

  // Two imports at once, their slices interleaved.
  importDroppedFile(1, 1, second, "KVB");
  importDroppedFile(1, 1, first, "KVB");
  waitForJobs();
  // The first file is imported a second time and its rows are added again: 20000 + 3000 + 20000
  // sources and the heading.
  ASSERT_EQ(sourceGrid().rowCount(), 43001);
  expectGridIsStore();
}

TEST_F(ImportWindow, ATextImportDuringACheckRunAddsItsRowsByIdAndSaysSo) {
  ASSERT_TRUE(SourceRepository(SourceStore()).appendBatch({{g("甲"), "http://a/1", "t", ""}}));
  reloadList();
  settle();
  // Only the flag is set; no probe is really played. It must be set before the import starts, so
  // that the import sees a run in progress.
  probePlayer().probeActive.store(true);  // a check run is playing a probe
  std::string path, error;
  ASSERT_TRUE(writeHandOverFile(g("乙,http://b/1\n丙,http://b/2\n"), &path, &error)) << error;
  takeStatusTexts();
  ASSERT_TRUE(startTextImport(path));
  waitForJobs();
  probePlayer().probeActive.store(false);
  ASSERT_EQ(sourceGrid().rowCount(), 4);
  expectGridIsStore();
  // The old row stays in row 1, and the two new ones come after it in the order of the text.
  EXPECT_EQ(sourceGrid().cellText(3, 2), g("丙"));
  EXPECT_EQ(sourceGrid().cellText(3, 1), "3");
  const auto texts = takeStatusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), g("节目源导入完毕！ 共导入:2条 检测进行中，未刷新列表，新节目源已加到列表末尾"));
}

TEST_F(ImportWindow, ADamagedExchangeFileGivesTheMessageAndAddsNothing) {
  importDroppedFile(1, 1, writeFile("bad.KVB", "garbage"), "KVB");
  waitForJobs();
  const auto messages = takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(g("数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:"), 0), 0u);
  EXPECT_TRUE(storedRows().empty());
  // Only the heading is left, so no row was shown for a file that could not be read.
  EXPECT_EQ(sourceGrid().rowCount(), 1);
}

}  // namespace
}  // namespace tivora::testing
