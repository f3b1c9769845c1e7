// The program's side of the imports: reading a chosen or dropped file,
// starting the runs on jobs, and showing what they report in the window.
//
// UI thread only, unless said otherwise.
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace tivora {

class PlaylistKeep;

// What the playlist whose entries ImportBuffer() holds says beyond them:
// set beside ImportBuffer() for a playlist, cleared for any other text. The
// next confirmed import takes it (startTextImport).
std::shared_ptr<PlaylistKeep>& PendingPlaylistKeep();

// Reads the text file at `path` (file-system bytes) on a job and then, on
// the UI thread, puts it into ImportBuffer() and opens the encoding window
// owned by `owner`. A playlist (".m3u" or ".m3u8" starting with #EXTM3U)
// puts its entries there instead, as UTF-8 "name,address" lines, and the
// window opens on their "UTF-8" reading. A file that is missing, not a
// regular file, too big or unreadable gives a message box instead.
void loadTextFileForImport(const std::string& path, QWidget* owner);

// Starts the text import run over the hand-over file at `path` on a
// worker, through launchWorker, with PendingPlaylistKeep() (taken). False, with a message box and the file
// deleted, when no worker could be started.
bool startTextImport(const std::string& path);

// The exchange-file import of the file at `path` (the file system's own bytes), on a job: status
// texts, new rows appended to the grid and coloured, the check-all box
// unticked. A file that does not open, or lacks the table or its columns,
// gives a message box and adds nothing.
void importKvbFile(const std::string& path);

// The routine launchWorker runs for a confirmed text (any thread): the run
// over the hand-over file, reporting to the status line and reloading.
void runTextImportRoutine(const std::string& path);

}  // namespace tivora
