#include "app/main_window.h"

namespace tivora {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Tivora1.4"));
  resize(900, 600);
}

}  // namespace tivora
