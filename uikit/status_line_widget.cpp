/*
 * Shows the texts of StatusLine, which may come from any thread, on a widget that only the UI
 * thread may touch. The attached sink numbers each text, then shows it directly on the UI thread
 * or queues it there. Numbers older than the one on screen are dropped on arrival. Text, fade step
 * and elided line belong to the UI thread; the pending progress text and the copy for shownText
 * each have their own mutex.
 */
#include "uikit/status_line_widget.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <algorithm>

#include "common/gbk.h"
#include "uikit/bridge/status_line.h"
#include "uikit/kit_style.h"

namespace tivora::kit {

StatusLineWidget::StatusLineWidget(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kFadeIntervalMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (++step_ >= kFadeSteps) {
      step_ = kFadeSteps;
      timer_.stop();
    }
    update();
  });
}

StatusLineWidget::~StatusLineWidget() {
  // Detaches only if this widget attached itself, so destroying another one leaves the current
  // sink in place. Taking the status line's lock also waits out a sink call still using this
  // widget.
  if (attached_) StatusLine::attach({});
}

void StatusLineWidget::attachToStatusLine() {
  attached_ = true;
  // The sink runs under the status line's lock, so sequence numbers follow
  // the order in which texts were set, whichever thread set them.
  StatusLine::attachFading([this](const std::string& gbk, bool fade) {
    const QString text = QString::fromStdString(utf8FromGbk(gbk));
    const quint64 sequence = ++nextSequence_;
    if (QThread::currentThread() == thread()) {
      if (fade) {
        showTextInOrder(text, sequence);
      } else {
        showProgressInOrder(text, sequence);
      }
      // Paints before returning, since an update would wait for an event loop that a long task on
      // this thread keeps from running.
      repaint();
    } else if (fade) {
      QMetaObject::invokeMethod(this, "showTextInOrder", Qt::QueuedConnection, Q_ARG(QString, text),
                                Q_ARG(quint64, sequence));
    } else {
      bool post = false;
      {
        QMutexLocker lock(&progressMutex_);
        // Only the first text since the last delivery posts an event; later ones overwrite it. If
        // 7, 8 and 9 arrive before the UI thread gets to them, one event shows 9.
        post = !progressPosted_;
        progressPosted_ = true;
        pendingProgress_ = text;
        pendingSequence_ = sequence;
      }
      if (post) QMetaObject::invokeMethod(this, "applyPendingProgress", Qt::QueuedConnection);
    }
  });
}

void StatusLineWidget::applyPendingProgress() {
  QString text;
  quint64 sequence = 0;
  {
    QMutexLocker lock(&progressMutex_);
    // Cleared under the same lock that takes the text, so a text set after this posts its own
    // event and is not lost.
    progressPosted_ = false;
    text = pendingProgress_;
    sequence = pendingSequence_;
  }
  showProgressInOrder(text, sequence);
}

void StatusLineWidget::showProgressInOrder(const QString& text, quint64 sequence) {
  if (sequence < shownSequence_) return;
  shownSequence_ = sequence;
  // The fade step is left alone, so a fade already running carries on with the new text.
  setShown(text);
  ++textsShown_;
  update();
}

void StatusLineWidget::showTextInOrder(const QString& text, quint64 sequence) {
  if (sequence < shownSequence_) return;
  shownSequence_ = sequence;
  showText(text);
}

void StatusLineWidget::setShown(const QString& text) {
  text_ = text;
  {
    QMutexLocker lock(&shownMutex_);
    shown_ = text;
  }
  fitText();
}

void StatusLineWidget::showText(const QString& text) {
  setShown(text);
  ++textsShown_;
  step_ = 0;
  timer_.start();
  update();
}

void StatusLineWidget::setPermanentText(const QString& text) {
  permanent_ = text;
  fitText();
  update();
}

void StatusLineWidget::fitText() {
  // The 16 below is the 8-pixel margin at each side. With a strip 400 wide and a permanent text of
  // 100, 116 is reserved and 268 remains for the line.
  const int reserved = permanent_.isEmpty() ? 0 : fontMetrics().horizontalAdvance(permanent_) + kPermanentGap;
  drawn_ = fontMetrics().elidedText(text_, Qt::ElideRight, std::max(0, width() - 16 - reserved));
  setToolTip(drawn_ == text_ ? QString() : text_);
}

void StatusLineWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitText();
}

QString StatusLineWidget::shownText() const {
  QMutexLocker lock(&shownMutex_);
  return shown_;
}

void StatusLineWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  QLinearGradient band(r.topLeft(), r.bottomLeft());
  band.setColorAt(0.0, QColor(16, 44, 78, 235));
  band.setColorAt(1.0, QColor(10, 30, 56, 235));
  p.fillRect(r, band);
  p.setPen(QColor(90, 160, 230, 160));
  p.drawLine(r.topLeft(), r.topRight());

  if (!permanent_.isEmpty()) {
    p.setPen(QColor(150, 210, 255));
    p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, permanent_);
  }
  QColor colour = fromWindowsColour(0xFFFFFF, 255);
  // Step 0 already gives a faint text, alpha 254 * 1 / 6 = 42, and step 5 gives the full 254.
  colour.setAlpha(colour.alpha() * (step_ + 1) / (kFadeSteps + 1));
  p.setPen(colour);
  p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, drawn_);
}

}  // namespace tivora::kit
