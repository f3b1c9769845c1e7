// Start-up and shutdown of the program around its main window.
//
// UI thread only.
#pragma once

#include <string>

namespace tivora {

class MainWindow;

// Where the files beside the program are (GBK paths).
struct ProgramFiles {
  std::string storePath;     // 节目源.mdb
  std::string settingsPath;  // pz.ini
};

// The files in the program's directory.
ProgramFiles defaultProgramFiles();

enum class StartupResult { Ready, StoreFailed };

// The process-wide objects, created empty. Called once, first.
void createGlobals();

// Initialises the kit: its font and its message boxes.
void initialiseKit();

// The window's creation steps: settings, the libvlc engine, caption, grid,
// command bar, showing the window, the store file and its connection, and
// (when the connection opened) drops, the status strip and the idle check
// state.
StartupResult onMainWindowCreated(MainWindow& window, const ProgramFiles& files);

// Closes the store and releases the libvlc engine. The caller then ends the
// process.
void onMainWindowDestroying();

}  // namespace tivora
