// The small window "检测结果" a long check run ends with: the counts by
// verdict as bars (and, when the run gives them, the counts by reason of the
// sources that did not play), the
// median start delay and the run's time. Modeless, owned by the main
// window; Escape or its button closes it.
//
// UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "checker/run_summary.h"

class QLabel;

namespace tivora {

// One bar: its label, its count and its colour.
struct SummaryBar {
  QString label;
  int count = 0;
  QColor colour;
};

// Bars drawn one under the other, each as long as its share of the largest.
class SummaryBars : public QWidget {
  Q_OBJECT
 public:
  explicit SummaryBars(std::vector<SummaryBar> bars, QWidget* parent = nullptr);
  const std::vector<SummaryBar>& bars() const { return bars_; }
  QSize sizeHint() const override;
  // The room the labels need in this font, and the room given them (at
  // least what they need), so that bars one under the other line up.
  int labelsNeed() const;
  void setLabelWidth(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<SummaryBar> bars_;
  int labelWidth_ = 0;
};

class RunSummaryWindow : public QWidget {
  Q_OBJECT
 public:
  RunSummaryWindow(const CheckRunSummary& summary, QWidget* owner);

  SummaryBars* verdictBars() const { return verdicts_; }
  SummaryBars* reasonBars() const { return reasons_; }  // null without reasons
  QLabel* delayLabel() const { return delay_; }
  QLabel* timeLabel() const { return time_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SummaryBars* verdicts_ = nullptr;
  SummaryBars* reasons_ = nullptr;
  QLabel* delay_ = nullptr;
  QLabel* time_ = nullptr;
};

// Opens the window over the middle of `owner`'s window and returns it.
RunSummaryWindow* showRunSummary(const CheckRunSummary& summary, QWidget* owner);

}  // namespace tivora
