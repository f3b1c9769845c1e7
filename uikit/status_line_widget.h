// The drawn status strip: one line of white text on a dark translucent band,
// faded in over five short steps each time a text is set. A text too long
// for the strip ends in "…" and is shown whole in the strip's tooltip, so
// no message is lost to a cut in mid-sentence.
//
// A permanent text (what the program keeps running, such as the served
// list's address) stands at the right end apart from the fading texts,
// which give up room to it.
//
// The widget lives on the UI thread. attachToStatusLine() routes
// StatusLine::SetText to it: on the UI thread at once (with a repaint, so a
// long task's start text is on screen while the task runs), from other
// threads through the UI thread's event queue. Progress texts
// (StatusLine::SetProgressText) replace the line without the fade; from
// other threads only the latest waits for the UI thread, so a run that
// counts on fast never floods the event queue. The destructor detaches it.
#pragma once

#include <QMutex>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace tivora::kit {

class StatusLineWidget : public QWidget {
  Q_OBJECT
 public:
  explicit StatusLineWidget(QWidget* parent);
  ~StatusLineWidget() override;

  // Makes this widget the receiver of StatusLine::SetText.
  void attachToStatusLine();

  QString text() const { return text_; }
  // The text shown last, readable from any thread.
  QString shownText() const;
  // Number of texts shown so far, and the step of the running fade (5 when
  // it has finished).
  int textsShown() const { return textsShown_; }
  int fadeStep() const { return step_; }
  // The line as drawn: the text, or its start and "…" when it is too long.
  QString drawnText() const { return drawn_; }

  // The text at the right end; empty removes it.
  void setPermanentText(const QString& text);
  QString permanentText() const { return permanent_; }

  static constexpr int kFadeSteps = 5;
  static constexpr int kFadeIntervalMs = 60;
  // Room kept between the fading text and the permanent one.
  static constexpr int kPermanentGap = 16;

 public slots:
  void showText(const QString& text);
  // A text set as number `sequence`; one older than the text shown is
  // dropped, so a queued text never hides a newer one set directly.
  void showTextInOrder(const QString& text, quint64 sequence);
  // The same for a progress text, shown in place without the fade.
  void showProgressInOrder(const QString& text, quint64 sequence);
  // Shows the latest progress text set from another thread.
  void applyPendingProgress();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Fits the text to the strip's width; the tooltip holds the whole text
  // whenever the line is shortened.
  void fitText();
  void setShown(const QString& text);

  QString text_;
  QString drawn_;
  QString permanent_;
  QTimer timer_;
  int step_ = kFadeSteps;
  int textsShown_ = 0;
  bool attached_ = false;
  quint64 nextSequence_ = 0;  // under the status line's lock
  quint64 shownSequence_ = 0;
  mutable QMutex shownMutex_;
  QString shown_;
  // The latest progress text from another thread, not yet shown.
  QMutex progressMutex_;
  QString pendingProgress_;
  quint64 pendingSequence_ = 0;
  bool progressPosted_ = false;
};

}  // namespace tivora::kit
