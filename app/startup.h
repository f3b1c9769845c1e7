// Start-up and shutdown of the program around its main window.
//
// UI thread only.
#pragma once

#include <chrono>
#include <string>

#include "common/file_places.h"

namespace tivora {

class MainWindow;

// Where the store and pz.ini are (the file system's own bytes).
using ProgramFiles = FilePlaces;

// This process's choice: filePlaces().
ProgramFiles defaultProgramFiles();

enum class StartupResult { Ready, StoreFailed };

// Initialises the kit: its font, Qt's Chinese catalogue and the message
// boxes.
void initialiseKit();

// The window's creation steps: the folders of `files` (made when missing),
// settings, the libvlc engine, caption, grid,
// command bar, showing the window, the store file and its connection, and
// (when the connection opened) drops, the status strip, the idle check
// state, the shared list when the settings switch it on, and the list
// itself unless the settings say 启动时载入列表=0.
StartupResult onMainWindowCreated(MainWindow& window, const ProgramFiles& files);

// Shuts the current application object down: asks running jobs to stop,
// waits up to `wait` for them, closes the store and releases the libvlc
// engine. False when jobs still run (the caller must then end the process
// without destroying the application object).
bool onMainWindowDestroying(std::chrono::milliseconds wait = std::chrono::seconds(3));

}  // namespace tivora
