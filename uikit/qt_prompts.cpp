#include "uikit/qt_prompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTranslator>

#include "common/gbk.h"
#include "uikit/bridge/prompts.h"

namespace tivora::kit {

namespace {

QString fromGbk(const std::string& gbk) { return QString::fromStdString(utf8FromGbk(gbk)); }

// Runs `fn` on the UI thread and waits for it.
template <typename Fn>
auto onUiThread(Fn fn) -> decltype(fn()) {
  QCoreApplication* app = QCoreApplication::instance();
  // On the UI thread the call must be direct: a blocking queued call to the own thread would
  // deadlock. A worker must not hold a lock the UI thread may want, since it waits here until the
  // dialog closes.
  if (app == nullptr || QThread::currentThread() == app->thread()) return fn();
  // The result type needs a default value to start from. Capturing locals by reference works
  // because this frame stays blocked until the call is done.
  decltype(fn()) result{};
  QMetaObject::invokeMethod(app, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
  return result;
}

bool canOwnDialog(const QWidget* w) {
  return w != nullptr && w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
}

// The window a box belongs to. Never a popup menu: a menu's command runs
// after the menu closed, and the closed panel, still "active" for a moment,
// would take the box down with it when it is deleted.
QWidget* dialogParent() {
  if (QWidget* modal = QApplication::activeModalWidget(); canOwnDialog(modal)) return modal;
  if (QWidget* active = QApplication::activeWindow(); canOwnDialog(active)) return active;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (canOwnDialog(w) && w->parentWidget() == nullptr) return w;
  }
  return nullptr;
}

bool showBox(const std::string& text, MessageButtons buttons) {
  return onUiThread([&] {
    QMessageBox box(dialogParent());
    box.setWindowTitle(QStringLiteral("信息："));
    box.setText(fromGbk(text));
    box.setIcon(buttons == MessageButtons::Ok ? QMessageBox::Information : QMessageBox::Question);
    box.setWindowModality(Qt::ApplicationModal);
    // The buttons are named here: Qt's own catalogue may be missing, and a
    // Chinese program must not offer "OK" and "Cancel".
    if (buttons == MessageButtons::Ok) {
      box.setStandardButtons(QMessageBox::Ok);
    } else {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    }
    // The captions can be set only now, because setStandardButtons() creates the buttons that
    // button() looks up.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    return box.exec() == QMessageBox::Ok;
  });
}

std::optional<std::string> askForText(const TextInputRequest& request) {
  return onUiThread([&]() -> std::optional<std::string> {
    QInputDialog dialog(dialogParent());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(fromGbk(request.title));
    dialog.setLabelText(fromGbk(request.prompt));
    dialog.setOkButtonText(fromGbk(request.okText));
    dialog.setCancelButtonText(fromGbk(request.cancelText));
    dialog.setTextValue(fromGbk(request.initial));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return gbkFromUtf8(dialog.textValue().toStdString());
  });
}

}  // namespace

void installWidgetPrompts() {
  PromptHandlers handlers;
  handlers.message = showBox;
  handlers.textInput = askForText;
  installPromptHandlers(std::move(handlers));
}

QTranslator* loadQtCatalogue() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  // Installing is tried only after loading has worked. If either step fails, the translator is
  // deleted at once instead of staying with the application until exit.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace tivora::kit
