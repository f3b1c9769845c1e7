// The window 更新节目指南 ends with: what the guide holds, how many of the
// store's channels (and sources) it matched, and each channel left over
// with why (no guide entry, or two candidates and their names). Modeless,
// owned by the main window; 关闭 or Escape closes it.
//
// UI thread only.
#pragma once

#include <QDialog>

#include "import/guide_update.h"

class QLabel;
class QListWidget;

namespace tivora {

class GuideSummaryWindow : public QDialog {
  Q_OBJECT
 public:
  GuideSummaryWindow(const GuideUpdateResult& result, QWidget* owner);
  QLabel* headLabel() const { return head_; }
  QLabel* matchLabel() const { return match_; }
  QListWidget* unmatchedList() const { return unmatched_; }

 private:
  QLabel* head_ = nullptr;
  QLabel* match_ = nullptr;
  QListWidget* unmatched_ = nullptr;
};

// The lines of the unmatched list (UTF-8), one per channel in the order
// its first source stands: "频道：无节目指南条目（N 个节目源）" or
// "频道：有两个候选: A、B（N 个节目源）".
std::vector<std::string> unmatchedChannelLines(const GuideMatchSummary& match);

// Opens the window over `owner` and returns it (it deletes itself when closed).
GuideSummaryWindow* showGuideSummary(const GuideUpdateResult& result, QWidget* owner);

}  // namespace tivora
