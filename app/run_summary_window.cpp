#include "app/run_summary_window.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/gbk.h"

namespace tivora {

namespace {

constexpr int kBarHeight = 18;
constexpr int kBarGap = 8;
constexpr int kLabelWidth = 64;
constexpr int kCountWidth = 96;

QString fromGbk(const std::string& gbk) { return QString::fromStdString(utf8FromGbk(gbk)); }

QString percentText(int count, int total) {
  if (total <= 0) return QStringLiteral("%1").arg(count);
  return QStringLiteral("%1 (%2%)").arg(count).arg(100.0 * count / total, 0, 'f', count == total ? 0 : 1);
}

}  // namespace

SummaryBars::SummaryBars(std::vector<SummaryBar> bars, QWidget* parent) : QWidget(parent), bars_(std::move(bars)) {
  labelWidth_ = labelsNeed();
  setMinimumSize(sizeHint());
}

int SummaryBars::labelsNeed() const {
  int widest = 0;
  for (const SummaryBar& b : bars_) widest = std::max(widest, fontMetrics().horizontalAdvance(b.label));
  return std::max(kLabelWidth, widest + 10);
}

void SummaryBars::setLabelWidth(int width) {
  labelWidth_ = std::max(width, labelsNeed());
  setMinimumSize(sizeHint());
  updateGeometry();
  update();
}

QSize SummaryBars::sizeHint() const {
  const int rows = static_cast<int>(bars_.size());
  return {labelWidth_ + 200 + kCountWidth, rows * kBarHeight + std::max(rows - 1, 0) * kBarGap};
}

void SummaryBars::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  int largest = 1, total = 0;
  for (const SummaryBar& b : bars_) {
    largest = std::max(largest, b.count);
    total += b.count;
  }
  const int room = std::max(width() - labelWidth_ - kCountWidth, 10);
  int y = 0;
  for (const SummaryBar& b : bars_) {
    const QRect labelRect(0, y, labelWidth_ - 6, kBarHeight);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(labelRect, Qt::AlignRight | Qt::AlignVCenter, b.label);
    const QRectF track(labelWidth_, y + 2, room, kBarHeight - 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Midlight));
    p.drawRoundedRect(track, 3, 3);
    if (b.count > 0) {
      const double length = std::max(4.0, room * static_cast<double>(b.count) / largest);
      p.setBrush(b.colour);
      p.drawRoundedRect(QRectF(track.left(), track.top(), length, track.height()), 3, 3);
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(labelWidth_ + room + 6, y, kCountWidth - 6, kBarHeight), Qt::AlignLeft | Qt::AlignVCenter,
               percentText(b.count, total));
    y += kBarHeight + kBarGap;
  }
}

RunSummaryWindow::RunSummaryWindow(const CheckRunSummary& summary, QWidget* owner)
    : QWidget(owner, Qt::Dialog) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("RunSummaryWindow"));
  setWindowTitle(QStringLiteral("检测结果"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);

  QString head = QStringLiteral("本次共检测 %1 条节目源").arg(summary.total());
  if (summary.stopped) head += QStringLiteral("（检测已停止）");
  auto* title = new QLabel(head, this);
  title->setObjectName(QStringLiteral("标签_总数"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);

  verdicts_ = new SummaryBars({{QStringLiteral("有效"), summary.valid, QColor(0x3a, 0x9d, 0x23)},
                               {QStringLiteral("失效"), summary.invalid, QColor(0xd9, 0x36, 0x3e)},
                               {QStringLiteral("超时"), summary.timedOut, QColor(0xe3, 0x9b, 0x17)},
                               {QStringLiteral("未检测"), summary.unchecked, QColor(0x9a, 0xa0, 0xa6)}},
                              this);
  verdicts_->setObjectName(QStringLiteral("结果_按结论"));
  layout->addWidget(verdicts_);

  if (!summary.reasons.empty()) {
    auto* reasonsHead = new QLabel(QStringLiteral("未能播放的原因"), this);
    reasonsHead->setFont(bold);
    layout->addWidget(reasonsHead);
    std::vector<SummaryBar> bars;
    for (const auto& [reason, count] : summary.reasons) bars.push_back({fromGbk(reason), count, QColor(0xd9, 0x36, 0x3e)});
    reasons_ = new SummaryBars(std::move(bars), this);
    reasons_->setObjectName(QStringLiteral("结果_按原因"));
    layout->addWidget(reasons_);
    // Reason texts are longer than verdicts: both sets of bars start where
    // the longest label ends.
    const int labels = std::max(verdicts_->labelsNeed(), reasons_->labelsNeed());
    verdicts_->setLabelWidth(labels);
    reasons_->setLabelWidth(labels);
  }

  delay_ = new QLabel(summary.medianDelayMs
                          ? QStringLiteral("启动延迟中位数: %1 毫秒").arg(*summary.medianDelayMs)
                          : QStringLiteral("启动延迟中位数: 无（没有有效的节目源）"),
                      this);
  delay_->setObjectName(QStringLiteral("标签_延迟"));
  layout->addWidget(delay_);
  time_ = new QLabel(QStringLiteral("检测用时: ") + fromGbk(runTimeText(summary.elapsedSeconds)), this);
  time_->setObjectName(QStringLiteral("标签_用时"));
  layout->addWidget(time_);

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("按钮_关闭"));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(close, 0, Qt::AlignRight);
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

void RunSummaryWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

RunSummaryWindow* showRunSummary(const CheckRunSummary& summary, QWidget* owner) {
  auto* window = new RunSummaryWindow(summary, owner);
  if (owner != nullptr) {
    const QRect main = owner->window()->geometry();
    window->move(main.center() - QPoint(window->width() / 2, window->height() / 2));
  }
  window->show();
  window->activateWindow();
  return window;
}

}  // namespace tivora
