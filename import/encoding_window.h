// The encoding window "编码窗口": shows a text file's bytes in the reading the
// user picks, lets the user edit them, and hands the confirmed text to the
// text import run on a job. The same window, with the list disabled, takes
// sources typed or pasted by hand.
//
// UI thread only.
#pragma once

#include <QWidget>
#include <string>

#include "import/source_text.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tivora {

class EncodingWindow : public QWidget {
  Q_OBJECT
 public:
  // Opens over the `reading` of ImportBuffer() (a list file opens in
  // firstReadingOfListFile's choice, a playlist's entries in "UTF-8", typed
  // lines in "ANSI"); with ManualEntryFlag() set the
  // list is disabled and the flag cleared. Owned by `owner` (a window of
  // its own, modeless), destroyed when closed or confirmed.
  explicit EncodingWindow(QWidget* owner, TextEncodingChoice reading = TextEncodingChoice::Ansi);

  QPlainTextEdit* textBox() const { return text_; }
  QComboBox* encodingList() const { return list_; }
  QPushButton* confirmButton() const { return confirm_; }
  // Shown while the box holds only the start of a big file.
  QLabel* partNote() const { return note_; }
  // "将导入 N 条节目源": the sources an import of the box would store.
  QLabel* sourceCount() const { return sources_; }
  // Whether the box holds the whole text (editable) or only its start.
  bool showsWholeText() const { return !partial_; }

  // The user picked item `index` of the list: the box shows ImportBuffer()
  // decoded that way (edits are lost).
  void pickEncoding(int index);
  // "确定编码".
  void confirm();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Shows ImportBuffer() decoded as `choice`, whole or only its start.
  void showReading(TextEncodingChoice choice);
  void countSources();
  // Confirms a text the box shows only part of: the whole buffer is
  // decoded and handed over on a job.
  void confirmWholeBuffer();

  TextEncodingChoice reading_ = TextEncodingChoice::Ansi;
  bool partial_ = false;
  QLabel* note_ = nullptr;
  QLabel* sources_ = nullptr;
  QTimer* countTimer_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QComboBox* list_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// The raw bytes of the last text file read, and the manual-entry flag.
// UI thread only.
std::string& ImportBuffer();
bool& ManualEntryFlag();

// Opens a new encoding window owned by `owner` over `reading`, centred on
// the owner's window, and returns it.
EncodingWindow* openEncodingWindow(QWidget* owner, TextEncodingChoice reading = TextEncodingChoice::Ansi);

}  // namespace tivora
