// Hands work to the UI thread from any thread, without linking a widget
// toolkit: the program installs a poster that queues to its event loop.
//
// Thread safety: every function may be called from any thread. Install the
// poster before any job starts.
#pragma once

#include <functional>

namespace tivora {

using UiPoster = std::function<void(std::function<void()> task)>;

// Installs the poster (an empty one removes it); returns the previous one.
UiPoster installUiPoster(UiPoster poster);

// Queues `task` to run on the UI thread. With no poster installed the task
// runs at once on the caller's thread (as in the command-line companion,
// which has no UI thread).
void postToUi(std::function<void()> task);
// Whether a poster is installed (a UI thread runs posted tasks).
bool uiPosterInstalled();

// Marks the calling thread as the UI thread (the program does this once at
// start-up), and tells whether the caller is on it.
void markUiThread();
bool onUiThread();

}  // namespace tivora
