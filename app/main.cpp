#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  tivora::createGlobals();
  QApplication app(argc, argv);
  tivora::initialiseKit();
  int status = 0;
  {
    tivora::MainWindow window;
    tivora::onMainWindowCreated(window, tivora::defaultProgramFiles());
    status = app.exec();
    tivora::onMainWindowDestroying();
  }
  // Worker threads (imports, check runs) end with the process; they must not
  // outlive the objects they use, so the process ends here without running
  // the destructors of the process-wide objects under them.
  std::fflush(nullptr);
  std::_Exit(status == 0 ? 0 : status);
}
