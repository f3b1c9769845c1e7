// A drawn button of the kit. It reacts to the left mouse button going down
// (not to a completed click) and reports which button was pressed.
//
// UI thread only.
#pragma once

#include <QWidget>

namespace tivora::kit {

class SkinButton : public QWidget {
  Q_OBJECT
 public:
  enum class Look { Command, CaptionMinimise, CaptionMaximise, CaptionRestore, CaptionClose };

  SkinButton(const QString& caption, QWidget* parent, Look look = Look::Command);

  QString caption() const { return caption_; }
  Look look() const { return look_; }
  void setLook(Look look);

 signals:
  // Emitted when the left button goes down on the button.
  void leftButtonDown(tivora::kit::SkinButton* button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString caption_;
  Look look_;
  bool hover_ = false;
  bool down_ = false;
};

}  // namespace tivora::kit
