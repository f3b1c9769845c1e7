// The commands the menus reach that later work fills in: imports, exports,
// check runs, the external player and the settings window. Until then each
// one does nothing. Commands take no arguments (apart from the few below
// that carry a choice) and run on the UI thread.
#pragma once

#include <memory>
#include <string>

#include "checker/check_state.h"
#include "settings/settings_page.h"

class QFileDialog;
class QWidget;

namespace tivora {

// "选择文件导入节目源": Qt's own open dialog (filters by kind of list file,
// starting in the last list or exchange-file folder), then the file is
// opened by its kind.
void importFromFileDialog();
// The dialog importFromFileDialog shows, set up but not shown.
std::unique_ptr<QFileDialog> makeImportDialog(QWidget* parent);
void openManualEntry();

// Asks for an http(s) address, fetches it on a job and opens what it gave
// as a dropped file of that kind would be opened; offers to keep the
// address as a subscription.
void importFromAddress();
// Fetches every subscription on a job and adds the sources the store does
// not hold yet; reports per subscription.
void updateSubscriptions();
// Lists the subscriptions, to add and remove them.
void manageSubscriptions();

enum class ExportChoice { Valid, All, Checked, Invalid };
void startTextExport(ExportChoice choice);
void startKavoExport(ExportChoice choice);

void startCheckRun(CheckMode mode);
void stopCheckRun();

// Asked before the main window closes: true when it may close. While a
// check run is active the user is asked "检测正在进行，确定退出吗？"; OK
// stops the run and waits (the window responsive) until it has ended, so
// every verdict stored so far stays; Cancel keeps the run and the window.
bool confirmCloseDuringCheck();

// Shows the settings window on `page` modally; returns when it has closed,
// with the shared list following the settings it saved.
void openSettingsWindow(SettingsPage page);

// Asks for the User-Agent and the Referer the grid's current source is
// checked and played with (its playlist's, to be changed or cleared) and
// keeps them beside the store.
void editCurrentSourceHeaders();

// Rewrites the store file into a fresh, smaller one after a confirmation
// (refused while a check run or a job may use the store); reports on the
// status line.
void compactDatabase();

// Opens the address of the grid's current row in the external player.
void playCurrentSource();

// One file of a drop: the number of files in the drop, this file's number
// (from 1), its full path and its extension (the file system's own bytes).
void importDroppedFile(int count, int index, const std::string& path, const std::string& extension);

}  // namespace tivora
