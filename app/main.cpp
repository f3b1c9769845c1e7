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
  bool jobsEnded = true;
  {
    tivora::MainWindow window;
    tivora::onMainWindowCreated(window, tivora::defaultProgramFiles());
    status = app.exec();
    jobsEnded = tivora::onMainWindowDestroying();
  }
  if (!jobsEnded) {
    // A job that did not stop in time keeps its thread; the store is closed
    // already, so ending the process here loses nothing that was committed.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  context.reset();
  return status;
}
