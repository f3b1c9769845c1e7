#include "import/encoding_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/gbk.h"
#include "import/import_commands.h"
#include "import/import_run.h"
#include "import/source_text.h"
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

  connect(list_, &QComboBox::activated, this, [this](int index) { pickEncoding(index); });
  connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });

  list_->setCurrentIndex(list_->findText(QString::fromLatin1(textEncodingLabel(reading))));
  text_->setPlainText(fromGbk(decodeImportText(ImportBuffer(), reading)));
  if (ManualEntryFlag()) {
    list_->setEnabled(false);
    ManualEntryFlag() = false;
  }
}

void EncodingWindow::pickEncoding(int index) {
  const auto choice = textEncodingFromLabel(list_->itemText(index).toStdString());
  if (!choice) return;
  text_->setPlainText(fromGbk(decodeImportText(ImportBuffer(), *choice)));
}

void EncodingWindow::confirm() {
  ImportBuffer().clear();
  const QString shown = text_->toPlainText();
  if (shown.isEmpty()) return;
  hide();
  std::string path;
  std::string error;
  if (!writeHandOverFile(gbkFromUtf8(shown.toStdString()), &path, &error)) {
    // The typed text lives only here: keep the window rather than lose it.
    showMessage(gbkFromUtf8("导入失败，无法写入临时文件：") + gbkFromUtf8(error));
    show();
    return;
  }
  QCoreApplication::processEvents();
  if (!startTextImport(path)) {
    show();
    return;
  }
  QCoreApplication::processEvents();
  close();
}

EncodingWindow* openEncodingWindow(QWidget* owner, TextEncodingChoice reading) {
  auto* window = new EncodingWindow(owner, reading);
  window->show();
  return window;
}

}  // namespace tivora
