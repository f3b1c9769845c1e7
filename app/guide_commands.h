// The programme guide in the program: 更新节目指南 fetches the guide kept
// beside the store (import/guide_update, as the companion's `guide update`)
// on a job, with its progress on the status strip, and shows how many
// channels it matched in a window; and the small index of what is on now
// that the grid's 频道 tooltip reads (listview/now_on), made at start-up,
// after each update, and again before its time runs out.
//
// UI thread only, except the jobs themselves.
#pragma once

namespace tivora {

class MainWindow;

// "更新节目指南": refused with a message while one runs, or when no guide
// address is known (the setting, else an imported playlist's x-tvg-url).
void updateProgrammeGuide();
// "停止更新节目指南": asks the running update to stop.
void stopProgrammeGuideUpdate();
bool isGuideUpdateRunning();

// Builds the now-on index from the kept guide on a job (nothing when the
// store keeps none) and hands it to the grid's tooltips.
void refreshNowOnGuide();

// Start-up: builds the index and keeps it fresh while the window is open.
void followProgrammeGuide(MainWindow& window);

}  // namespace tivora
