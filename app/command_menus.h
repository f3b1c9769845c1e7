// The command bar's menus: the pool of three popup menus (the top menu and
// two sub-menus), filled for a category and popped up at the pointer.
//
// UI thread only.
#pragma once

#include <QString>

namespace tivora::kit {
class PopupMenu;
}

namespace tivora {

// The categories: the four category buttons' captions and the grid's
// right-button menu.
inline const QString kImportExportCategory = QStringLiteral("导入/导出");
inline const QString kDeleteFilterCategory = QStringLiteral("删除/过滤");
inline const QString kCheckCategory = QStringLiteral("检测节目源");
inline const QString kSettingsCategory = QStringLiteral("功能设置");
inline const QString kRightButtonCategory = QStringLiteral("右键菜单");

// The pool, created once and reused by every menu.
kit::PopupMenu& topMenu();
kit::PopupMenu& subMenu2();
kit::PopupMenu& subMenu3();

// Empties the three menus and fills them for `category` (exact text). An
// unknown category leaves them empty. The check category's form is chosen
// by isCheckRunIdle at this moment.
void fillCommandMenus(const QString& category);

// fillCommandMenus, then pops the top menu up at the mouse pointer; returns
// when it has closed. Shows nothing for an unknown category.
void ShowCommandMenu(const QString& category);

}  // namespace tivora
