/*
 * Shows the outcome of a guide update: two lines of totals and a list of the channels that found
 * no guide entry. unmatchedChannelLines first folds the unmatched sources into one line per
 * channel, and the window's constructor puts those lines into its list. showGuideSummary creates
 * the window, centres it over its owner and brings it to the front without blocking the caller.
 */
#include "app/guide_summary_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <unordered_map>

#include "common/gbk.h"

namespace tivora {

std::vector<std::string> unmatchedChannelLines(const GuideMatchSummary& match) {
  struct Line {
    std::string text;
    long long sources = 0;
  };
  std::vector<Line> lines;
  std::unordered_map<std::string, std::size_t> atChannel;
  for (const GuideUnmatched& u : match.unmatched) {
    const auto [it, added] = atChannel.try_emplace(u.channelGbk, lines.size());
    if (!added) {
      ++lines[it->second].sources;
      continue;
    }
    // The reason comes from the channel's first source; later sources of the same channel only add
    // to the count.
    std::string why;
    if (u.why == GuideMatchKind::TwoCandidates) {
      why = "有两个候选: ";
      for (std::size_t i = 0; i < u.candidateNames.size(); ++i) why += (i ? "、" : "") + u.candidateNames[i];
    } else {
      why = "无节目指南条目";
    }
    lines.push_back({utf8FromGbk(u.channelGbk) + "：" + why, 1});
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  // The count is appended in a second pass, since it is final only after every source has been
  // seen.
  for (const Line& l : lines) out.push_back(l.text + "（" + std::to_string(l.sources) + " 个节目源）");
  return out;
}

GuideSummaryWindow::GuideSummaryWindow(const GuideUpdateResult& result, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("节目指南窗口"));
  setWindowTitle(QStringLiteral("节目指南"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Closing the window deletes it, so a pointer kept from showGuideSummary must not be used
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  const GuideMatchSummary& m = result.match;
  head_ = new QLabel(QStringLiteral("节目指南已更新：共 %1 个频道、%2 条节目。")
                         .arg(static_cast<qulonglong>(result.guideChannels))
                         .arg(static_cast<qlonglong>(result.programmes)),
                     this);
  head_->setObjectName(QStringLiteral("指南标签"));
  match_ = new QLabel(QStringLiteral("匹配到节目指南的频道：%1 / %2 个（节目源 %3 / %4 个）")
                          .arg(static_cast<qulonglong>(m.channelsMatched))
                          .arg(static_cast<qulonglong>(m.channels))
                          .arg(static_cast<qulonglong>(m.matched))
                          .arg(static_cast<qulonglong>(m.sources)),
                      this);
  match_->setObjectName(QStringLiteral("匹配标签"));
  auto* caption = new QLabel(m.unmatched.empty() ? QStringLiteral("所有频道都有节目指南。")
                                                 : QStringLiteral("未匹配的频道："),
                             this);
  unmatched_ = new QListWidget(this);
  unmatched_->setObjectName(QStringLiteral("未匹配列表"));
  for (const std::string& line : unmatchedChannelLines(m)) unmatched_->addItem(QString::fromStdString(line));
  // With nothing left over the empty list is hidden, and the window below shrinks to the height
  // its labels and button ask for.
  unmatched_->setVisible(!m.unmatched.empty());
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("按钮_关闭"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(head_);
  layout->addWidget(match_);
  layout->addWidget(caption);
  layout->addWidget(unmatched_, 1);
  layout->addLayout(buttons);
  resize(460, m.unmatched.empty() ? sizeHint().height() : 340);
}

GuideSummaryWindow* showGuideSummary(const GuideUpdateResult& result, QWidget* owner) {
  auto* window = new GuideSummaryWindow(result, owner);
  if (owner != nullptr) {
    const QRect frame = owner->window()->frameGeometry();
    // The constructor has already set the size, so the two centres can be matched before the
    // window is shown.
    window->move(frame.center() - window->rect().center());
  }
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tivora
