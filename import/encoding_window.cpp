/*
 * Shows the shared import buffer in a chosen encoding and hands the confirmed text to the import
 * run through a temporary file. Opening the window or picking an encoding decodes the buffer again
 * and recounts the sources. Confirming takes one of two paths: a text shown whole is taken from
 * the box, edits included, while one shown in part is decoded from the raw buffer on a job. That
 * job takes the bytes out of the buffer and gives them back if the hand-over fails. The buffer and
 * the manual-entry flag must be set before the window is built, since its constructor reads both.
 */
#include "import/encoding_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/ui_dispatch.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "import/source_text.h"
#include "import/text_preview.h"
#include "uikit/bridge/prompts.h"

namespace tivora {
namespace {

QString fromGbk(const std::string& gbk) { return QString::fromStdString(utf8FromGbk(gbk)); }

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromUtf8(name));
  l->setGeometry(place);
  return l;
}

}  // namespace

std::string& ImportBuffer() {
  static std::string buffer;
  return buffer;
}

bool& ManualEntryFlag() {
  static bool flag = false;
  return flag;
}

// Qt::Window makes this a top-level window although `owner` is its parent and deletes it along
// with itself. Closing it destroys it too, so code that runs later needs a guarded pointer.
EncodingWindow::EncodingWindow(QWidget* owner, TextEncodingChoice reading) : QWidget(owner, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("EncodingWindow"));
  setWindowTitle(QStringLiteral("编码窗口"));
  setGeometry(50, 50, 706, 351);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("编辑框1"));
  text_->setGeometry(-1, 0, 562, 327);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  label(this, "标签1", QStringLiteral("编码:"), QRect(565, 8, 32, 19));
  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("组合框1"));
  list_->setGeometry(597, 7, 102, 20);
  for (TextEncodingChoice c : {TextEncodingChoice::Ansi, TextEncodingChoice::Utf8, TextEncodingChoice::Unicode}) {
    list_->addItem(QString::fromLatin1(textEncodingLabel(c)));
  }
  confirm_ = new QPushButton(QStringLiteral("确定编码"), this);
  confirm_->setObjectName(QStringLiteral("按钮1"));
  confirm_->setGeometry(589, 47, 94, 34);
  label(this, "标签3", QStringLiteral("导入说明:"), QRect(566, 127, 57, 20));
  QLabel* hint = label(this, "标签2", QStringLiteral("\n如果出现乱码,请手动选择编码来修正。"), QRect(569, 135, 129, 40));
  hint->setWordWrap(true);
  note_ = label(this, "标签4",
                QStringLiteral("文件较大：这里只显示开头部分，不能编辑；按“确定编码”将以所选编码导入整个文件。"),
                QRect(566, 185, 134, 120));
  note_->setWordWrap(true);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note_->hide();

  // What an import of the box would store, one source per address: lines
  // that join several addresses show as several.
  sources_ = label(this, "标签5", QString(), QRect(566, 88, 134, 36));
  sources_->setWordWrap(true);
  sources_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  countTimer_ = new QTimer(this);
  countTimer_->setSingleShot(true);
  countTimer_->setInterval(300);
  connect(countTimer_, &QTimer::timeout, this, [this] { countSources(); });
  // Each change restarts the 300 ms single shot, so a burst of typing is counted once, after it
  // pauses, and not parsed at every key.
  connect(text_, &QPlainTextEdit::textChanged, countTimer_, qOverload<>(&QTimer::start));

  // `activated` fires for the user's choice only, not for setCurrentIndex() below, which is why
  // the constructor calls showReading() itself.
  connect(list_, &QComboBox::activated, this, [this](int index) { pickEncoding(index); });
  connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });

  list_->setCurrentIndex(list_->findText(QString::fromLatin1(textEncodingLabel(reading))));
  showReading(reading);
  if (ManualEntryFlag()) {
    list_->setEnabled(false);
    // The flag serves one window: left set, it would disable the list of the next one as well.
    ManualEntryFlag() = false;
  }
}

void EncodingWindow::showReading(TextEncodingChoice choice) {
  reading_ = choice;
  const TextPreview preview = previewImportText(ImportBuffer(), choice);
  partial_ = !preview.whole;
  text_->setReadOnly(partial_);
  note_->setVisible(partial_);
  text_->setPlainText(fromGbk(preview.shown));
  // setPlainText() has just started the count timer through textChanged; counting now also stops
  // it, so the same text is not counted twice.
  countSources();
}

void EncodingWindow::countSources() {
  countTimer_->stop();
  // A count of the visible start would pass for the count of the whole file, so none is shown.
  if (partial_) {
    sources_->clear();
    return;
  }
  // Goes through GBK and SourceReader just as a confirmed text does, so the number matches what
  // the import run would offer to the store.
  const std::string text = gbkFromUtf8(text_->toPlainText().toStdString());
  long long count = 0;
  SourceReader reader(text);
  for (SourcePair source; reader.next(source);) ++count;
  sources_->setText(QStringLiteral("将导入 %1 条节目源（一个地址一条）").arg(count));
}

void EncodingWindow::pickEncoding(int index) {
  // The choice is looked up by the item's label, so the order of the items carries no meaning.
  const auto choice = textEncodingFromLabel(list_->itemText(index).toStdString());
  if (!choice) return;
  showReading(*choice);
}

void EncodingWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void EncodingWindow::confirm() {
  // The box holds only the start of the text; importing from it would drop the rest.
  if (partial_) {
    confirmWholeBuffer();
    return;
  }
  // From here on the box is the source, with the user's edits, and the raw bytes are no longer
  // needed. An empty box imports nothing and leaves the window open.
  ImportBuffer().clear();
  const QString shown = text_->toPlainText();
  if (shown.isEmpty()) return;
  hide();
  std::string path;
  std::string error;
  if (!writeHandOverFile(gbkFromUtf8(shown.toStdString()), &path, &error)) {
    // The typed text lives only here: keep the window rather than lose it.
    showMessage(gbkFromUtf8("导入失败，无法写入临时文件：") + error);
    show();
    return;
  }
  QCoreApplication::processEvents();
  // On failure startTextImport() has already deleted the file and told the user, so the window
  // only has to come back.
  if (!startTextImport(path)) {
    show();
    return;
  }
  QCoreApplication::processEvents();
  close();
}

void EncodingWindow::confirmWholeBuffer() {
  // The bytes go to the job; they come back if the hand-over fails, so the
  // window can still re-decode them.
  auto raw = std::make_shared<std::string>(std::move(ImportBuffer()));
  ImportBuffer().clear();
  hide();
  // Copied because the job runs off the UI thread and must not read the window's members.
  const TextEncodingChoice choice = reading_;
  QPointer<EncodingWindow> self(this);
  const auto job = jobRunner().start("import-hand-over", [raw, choice, self](const StopToken& stop) {
    auto path = std::make_shared<std::string>();
    auto error = std::make_shared<std::string>();
    const bool written = writeHandOverFile(decodeImportText(*raw, choice), path.get(), error.get());
    if (stop.stopRequested()) {
      // With a stop requested no import will pick the file up, so it is removed here.
      if (written) std::remove(path->c_str());
      return;
    }
    postToUi([raw, self, written, path, error] {
      // If the file was written but no worker started, startTextImport() has shown its own
      // message; the one below is for a failed write.
      if (written && startTextImport(*path)) {
        if (self) self->close();
        return;
      }
      if (!written) showMessage(gbkFromUtf8("导入失败，无法写入临时文件：") + *error);
      ImportBuffer() = std::move(*raw);
      if (self) self->show();
    });
  });
  if (!job) {
    // The job shares `raw` and does not own it alone, so the bytes can still be put back when no
    // job starts.
    ImportBuffer() = std::move(*raw);
    showMessage(gbkFromUtf8("无法开始导入：程序正在退出，或无法创建工作线程。"));
    show();
  }
}

EncodingWindow* openEncodingWindow(QWidget* owner, TextEncodingChoice reading) {
  auto* window = new EncodingWindow(owner, reading);
  if (owner != nullptr) {
    // Over the middle of the main window, not over its command bar.
    const QRect main = owner->window()->geometry();
    // With the owner at (100, 100) and 1000 by 700, the centre is (599, 449); less 353 and 175,
    // the window goes to (246, 274).
    window->move(main.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  window->show();
  return window;
}

}  // namespace tivora
