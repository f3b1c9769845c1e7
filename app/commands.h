// The commands the menus reach that later work fills in: imports, exports,
// check runs, the external player and the settings window. Until then each
// one does nothing. Commands take no arguments (apart from the few below
// that carry a choice) and run on the UI thread.
#pragma once

#include <string>

#include "checker/check_state.h"

namespace tivora {

void importFromFileDialog();
void openManualEntry();

enum class ExportChoice { Valid, All, Checked, Invalid };
void startTextExport(ExportChoice choice);
void startKavoExport(ExportChoice choice);

void startCheckRun(CheckMode mode);
void stopCheckRun();

enum SettingsPage : int { CheckPage = 1, ExportPage = 2, PlayerPage = 3 };
void openSettingsWindow(SettingsPage page);

void playCurrentSource();

// One file of a drop: the number of files in the drop, this file's number
// (from 1), its full path and its extension (GBK).
void importDroppedFile(int count, int index, const std::string& path, const std::string& extension);

}  // namespace tivora
