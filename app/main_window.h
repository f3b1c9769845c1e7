// The program's main window.
#pragma once

#include <QWidget>

namespace tivora {

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace tivora
