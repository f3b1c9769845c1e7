#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  auto context = std::make_unique<tivora::AppContext>();
  QApplication app(argc, argv);
  tivora::initialiseKit();
  int status = 0;
  {
    tivora::MainWindow window;
    tivora::onMainWindowCreated(window, tivora::defaultProgramFiles());
    status = app.exec();
    if (!tivora::onMainWindowDestroying()) {
      // A job that did not stop in time keeps its thread and may still reach
      // the window or the probe surface: end the process while both exist.
      // The store is closed already, so nothing that was committed is lost.
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  context.reset();
  return status;
}
