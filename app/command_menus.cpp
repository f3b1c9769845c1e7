/*
 * Fills three shared popup menus with the entries of one category and shows the top one at the
 * mouse pointer. ShowCommandMenu calls fillCommandMenus, which empties the pool, picks a branch by
 * comparing the category text and attaches the sub-menus that branch needs. The entries are built
 * anew for every opening, so those that depend on a running check or guide update reflect the
 * state at that moment. Since the pool is shared, filling it for one category discards what an
 * earlier one left there.
 */
#include "app/command_menus.h"

#include <QCursor>

#include "app/commands.h"
#include "app/guide_commands.h"
#include "checker/check_state.h"
#include "listview/bulk_filters.h"
#include "listview/row_editing.h"
#include "uikit/popup_menu.h"

namespace tivora {

// Built on the first call instead of before main, and the same object is returned from then on;
// the two sub-menus below work alike.
kit::PopupMenu& topMenu() {
  static kit::PopupMenu menu;
  return menu;
}
kit::PopupMenu& subMenu2() {
  static kit::PopupMenu menu;
  return menu;
}
kit::PopupMenu& subMenu3() {
  static kit::PopupMenu menu;
  return menu;
}

void fillCommandMenus(const QString& category) {
  kit::PopupMenu& top = topMenu();
  kit::PopupMenu& sub2 = subMenu2();
  kit::PopupMenu& sub3 = subMenu3();
  // All three are emptied whatever the category, so a sub-menu cannot carry entries over from the
  // opening before.
  top.clear();
  sub2.clear();
  sub3.clear();

  if (category == kImportExportCategory) {
    sub2.addItem(QStringLiteral("选择文件导入节目源"), importFromFileDialog);
    sub2.addItem(QStringLiteral("手动添加节目源(支持批量)"), openManualEntry);
    // This entry has no command: it is a line of text telling the user that files can also be
    // dropped on the window.
    sub2.addItem(QStringLiteral("-----支持文件拖放导入------"));
    sub2.addItem(QStringLiteral("从网址导入节目源"), importFromAddress);
    sub2.addItem(QStringLiteral("更新全部订阅"), updateSubscriptions);
    sub2.addItem(QStringLiteral("管理订阅"), manageSubscriptions);
    // An entry's command takes no arguments, so a command that needs a choice is wrapped in a
    // lambda that supplies it.
    sub3.addItem(QStringLiteral("导出全部有效节目源"), [] { startTextExport(ExportChoice::Valid); });
    sub3.addItem(QStringLiteral("导出全部节目源"), [] { startTextExport(ExportChoice::All); });
    sub3.addItem(QStringLiteral("导出勾选节目源"), [] { startTextExport(ExportChoice::Checked); });
    sub3.addItem(QStringLiteral("导出失效节目源"), [] { startTextExport(ExportChoice::Invalid); });
    sub3.addItem(QStringLiteral("导出全部有效节目源(Kavo格式)"), [] { startKavoExport(ExportChoice::Valid); });
    sub3.addItem(QStringLiteral("导出全部节目源(Kavo格式)"), [] { startKavoExport(ExportChoice::All); });
    sub3.addItem(QStringLiteral("导出选中节目源(Kavo格式)"), [] { startKavoExport(ExportChoice::Checked); });
    // Sub-menus are attached by pointer. They are the pool's static objects, so the pointers stay
    // valid after this function returns.
    top.addSubMenu(QStringLiteral("导入节目源"), &sub2);
    top.addSeparator();
    top.addSubMenu(QStringLiteral("导出节目源"), &sub3);
    top.addSeparator();
    // One place in the menu serves both states: while an update runs it offers to stop it,
    // otherwise to start one.
    if (isGuideUpdateRunning()) {
      top.addItem(QStringLiteral("停止更新节目指南"), stopProgrammeGuideUpdate);
    } else {
      top.addItem(QStringLiteral("更新节目指南"), updateProgrammeGuide);
    }
  } else if (category == kDeleteFilterCategory) {
    sub2.addItem(QStringLiteral("删除全部失效节目源"), deleteInvalidSources);
    sub2.addItem(QStringLiteral("删除全部超时节目源"), deleteTimedOutSources);
    sub2.addItem(QStringLiteral("删除全部节目地址重复节目源"), deleteDuplicateAddresses);
    sub2.addItem(QStringLiteral("删除全部节目名称重复节目源"), deleteDuplicateNames);
    sub2.addItem(QStringLiteral("删除同频道重复地址"), deleteDuplicateChannelAddresses);
    sub2.addItem(QStringLiteral("删除连续多次失效节目源"), deleteRepeatedlyDeadSources);
    sub2.addItem(QStringLiteral("同名节目保留最好的几个"), keepBestSourcesPerName);
    top.addItem(QStringLiteral("删除选中节目源(Delete快捷键)"), deleteCheckedRows);
    top.addItem(QStringLiteral("清空全部节目源数据"), clearAllSources);
    top.addSeparator();
    top.addSubMenu(QStringLiteral("过滤删除"), &sub2);
    top.addItem(QStringLiteral("压缩数据库"), compactDatabase);
  } else if (category == kCheckCategory) {
    // The four ways to start give way to a single stop entry while a run is active, so this menu
    // offers no second run.
    if (isCheckRunIdle()) {
      top.addItem(QStringLiteral("检测全部节目源"), [] { startCheckRun(CheckMode::AllRows); });
      top.addItem(QStringLiteral("检测勾选节目源"), [] { startCheckRun(CheckMode::CheckedRows); });
      top.addItem(QStringLiteral("检测全部失效节目源"), [] { startCheckRun(CheckMode::InvalidRows); });
      top.addItem(QStringLiteral("检测全部有效节目源"), [] { startCheckRun(CheckMode::ValidRows); });
    } else {
      top.addItem(QStringLiteral("停止检测节目源"), stopCheckRun);
    }
  } else if (category == kSettingsCategory) {
    top.addItem(QStringLiteral("导出格式设置"), [] { openSettingsWindow(SettingsPage::ExportPage); });
    top.addItem(QStringLiteral("检测信息设置"), [] { openSettingsWindow(SettingsPage::CheckPage); });
    top.addItem(QStringLiteral("播放设置"), [] { openSettingsWindow(SettingsPage::PlayerPage); });
    top.addItem(QStringLiteral("定时维护设置"), [] { openSettingsWindow(SettingsPage::MaintenancePage); });
  } else if (category == kRightButtonCategory) {
    top.addItem(QStringLiteral("播放当前节目源"), playCurrentSource);
    top.addItem(QStringLiteral("删除节目源(支持扩选)"), deleteSelectedRange);
    top.addItem(QStringLiteral("播放设置"), [] { openSettingsWindow(SettingsPage::PlayerPage); });
    top.addItem(QStringLiteral("请求头(User-Agent/Referer)"), editCurrentSourceHeaders);
  }
}

void ShowCommandMenu(const QString& category) {
  fillCommandMenus(category);
  topMenu().popup(QCursor::pos());
}

}  // namespace tivora
