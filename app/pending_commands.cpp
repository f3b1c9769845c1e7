// Commands whose work lands later; present so the menus are complete.
#include "app/commands.h"

namespace tivora {

void importFromFileDialog() {}
void openManualEntry() {}
void startTextExport(ExportChoice) {}
void startKavoExport(ExportChoice) {}
void startCheckRun(CheckMode) {}
void stopCheckRun() {}
void openSettingsWindow(SettingsPage) {}
void playCurrentSource() {}
void importDroppedFile(int, int, const std::string&, const std::string&) {}

}  // namespace tivora
