#include "app/startup.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/app_context.h"
#include "app/guide_commands.h"
#include "app/main_window.h"
#include "app/maintenance.h"
#include "app/shared_list.h"
#include "checker/check_state.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "common/system_error_text.h"
#include "common/token_hash.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "listview/source_grid.h"
#include "settings/settings.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"
#include "uikit/kit_style.h"
#include "uikit/qt_prompts.h"

namespace tivora {

ProgramFiles defaultProgramFiles() { return filePlaces(); }

void initialiseKit() {
  kit::initialise();
  kit::loadQtCatalogue();
  kit::installWidgetPrompts();
}

StartupResult onMainWindowCreated(MainWindow& window, const ProgramFiles& files) {
  std::string folderError;
  const bool foldersMade = makePlaceFolders(files, &folderError);
  loadSettings(files.settingsPath);
  // A pz.ini of an older version may hold the share token in the clear: it
  // is rewritten with its hash at once (it guards as before meanwhile).
  FileError tokenError;
  const bool plainToken = !currentSettings()->shareToken.empty() && !looksLikeTokenHash(currentSettings()->shareToken);
  const bool tokenRewritten = !plainToken || saveSettings(*currentSettings(), &tokenError);
  openProbeEngine();
  QCoreApplication::processEvents();
  window.setWindowTitle(QStringLiteral("Tivora1.4"));
  setUpGrid();
  window.CreateCommandBar();
  window.restoreLayout(settingsStore().filePath());
  window.show();
  // The probe draws into this native window; it stays out of sight. Only an
  // X11 window id means anything to libvlc; elsewhere (the offscreen
  // platform) the probe draws nowhere.
  const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
  setProbeSurface(x11 ? static_cast<std::uintptr_t>(window.probeSurface()->winId()) : 0);

  const std::string failure = gbkFromUtf8("数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:");
  if (!foldersMade) {
    showMessage(failure + gbkFromUtf8(folderError));
    return StartupResult::StoreFailed;
  }
  ensureStoreFile(files.storePath);
  QCoreApplication::processEvents();
  if (!openSourceStore(files.storePath)) {
    showMessage(failure + SourceStore().LastErrorText());
    return StartupResult::StoreFailed;
  }
  window.acceptDroppedFiles();
  window.createStatusLine();
  checkState().stopRequested.store(1);
  // An empty grid after start-up reads as a lost list: the stored one is
  // shown at once, as F5 would, unless the user asked for the empty start.
  // Before the shared list, whose failure is then the text left standing.
  if (currentSettings()->loadListAtStart == 1) reloadList();
  if (!tokenRewritten) {
    StatusLine::SetText(gbkFromUtf8("共享口令仍以明文留在 pz.ini 中，下次保存设置时再试：") +
                        (tokenError.systemError != 0
                             ? fileFailureText("无法写入", settingsStore().filePath(), tokenError.systemError)
                             : gbkFromUtf8(tokenError.text)));
  }
  followShareSettings(window, ShareFailureShown::OnStatusLine);
  followMaintenanceSettings(window);
  followProgrammeGuide(window);
  return StartupResult::Ready;
}

bool onMainWindowDestroying(std::chrono::milliseconds wait) {
  // Without a current context there is nothing to shut down, which counts as success.
  if (AppContext* context = AppContext::current()) return context->shutdown(wait);
  return true;
}

}  // namespace tivora
