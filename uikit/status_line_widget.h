// The drawn status strip: one line of white text on a dark translucent band,
// faded in over five short steps each time a text is set.
//
// The widget lives on the UI thread. attachToStatusLine() routes
// StatusLine::SetText (from any thread) to it through the UI thread's event
// queue; the destructor detaches it again.
#pragma once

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
  // Number of texts shown so far, and the step of the running fade (5 when
  // it has finished).
  int textsShown() const { return textsShown_; }
  int fadeStep() const { return step_; }

  static constexpr int kFadeSteps = 5;
  static constexpr int kFadeIntervalMs = 60;

 public slots:
  void showText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QTimer timer_;
  int step_ = kFadeSteps;
  int textsShown_ = 0;
  bool attached_ = false;
};

}  // namespace tivora::kit
