// The program's 定时维护: while 定时维护/定时维护 is 1 it updates the
// subscriptions, checks the sources (定时维护/检测范围) and, with
// 定时维护/清理失效, removes those dead in their latest 连续失效次数 checks,
// each again its interval after the last run ended, over its own store and
// grid as the menus' commands do (checker/maintenance_schedule.h). The last
// runs are kept in the sidecar, so the next time survives a restart.
//
// Follows the settings after start-up and each time the settings window
// closes; stopped at shutdown before the store closes, and around a
// compaction. A check the user started goes first: the scheduled one waits
// for it. UI thread only, except the runs themselves.
#pragma once

#include <string>

namespace tivora {

class MainWindow;
struct Settings;

// Starts, restarts or stops the application object's schedule as `s` asks
// and shows the next run on the status strip.
void followMaintenanceSettings(MainWindow& window);
// Stops the schedule (a run under way ends at its next step).
void stopMaintenance();

// The status strip's right end: the served list's address and the next
// maintenance time, as they are now.
void showPermanentStripText(MainWindow& window);

}  // namespace tivora
