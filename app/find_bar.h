// The find box of the main window: Ctrl+F opens it over the grid's lower
// right corner, Return (and F3, with the box open or closed) moves the
// grid's current row to the next source whose name, address or group holds
// the typed text, Escape closes it.
#pragma once

#include <QLineEdit>

namespace tivora {

class SourceGridView;

class FindBar : public QLineEdit {
  Q_OBJECT
 public:
  FindBar(SourceGridView* grid, QWidget* parent);

  // Shows the box with its text selected and gives it the focus.
  void open();
  // Moves to the next match after the grid's current row; with no text
  // yet, opens the box instead.
  void findNext();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SourceGridView* grid_;
};

}  // namespace tivora
