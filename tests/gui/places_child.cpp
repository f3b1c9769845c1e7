// A start of the program from the folder this executable was copied to:
// starts the window as the program does, saves the settings as the settings
// window does, and prints "ready" or "failed", the store path and the
// pz.ini path, one a line. Messages the start shows go to stderr.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "common/gbk.h"
#include "settings/settings.h"
#include "uikit/bridge/prompts.h"

int main(int argc, char** argv) {
  using namespace tivora;
  auto context = std::make_unique<AppContext>();
  QApplication app(argc, argv);
  initialiseKit();
  PromptHandlers handlers;
  handlers.message = [](const std::string& text, MessageButtons) {
    std::fprintf(stderr, "%s\n", utf8FromGbk(text).c_str());
    return true;
  };
  installPromptHandlers(std::move(handlers));
  const ProgramFiles files = defaultProgramFiles();
  bool ready = false;
  {
    MainWindow window;
    ready = onMainWindowCreated(window, files) == StartupResult::Ready;
    if (ready) ready = saveSettings(*currentSettings());
    onMainWindowDestroying();
  }
  std::printf("%s\n%s\n%s\n", ready ? "ready" : "failed", files.storePath.c_str(), files.settingsPath.c_str());
  return 0;
}
