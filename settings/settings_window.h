// The settings window "设置": one of three pages per opening (the check page,
// the export page or the player page), with a save button "保存" under the
// page. The save button and the close box take the open page's controls
// into the settings and save all of them to pz.ini; Escape closes the
// window without saving anything.
//
// Every control carries its fixed name as its object name ("编辑框2",
// "颜色选择器1", ...). UI thread only.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace tivora {

// A button filled with its colour, a value 0x00BBGGRR; a click opens the
// colour dialog. A value the dialog cannot show (bits above the low 24)
// stays as it is until the user picks another colour.
class ColourPicker : public QPushButton {
  Q_OBJECT
 public:
  explicit ColourPicker(QWidget* parent = nullptr);
  long long value() const { return value_; }
  void setValue(long long value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void choose();
  long long value_ = 0;
};

class SettingsWindow : public QDialog {
  Q_OBJECT
 public:
  // Builds the window on `page`, filled from the current settings.
  explicit SettingsWindow(SettingsPage page, QWidget* parent = nullptr);

  SettingsPage page() const { return page_; }
  QGroupBox* pageBox(SettingsPage page) const;

  // `base` with the open page's controls read back. Each wait box whose text
  // is no number of seconds keeps its value from `base`, and one below its
  // floor (kMinCheckWaitMs, kMinSizeWaitMs) gives the floor; a share address
  // the served list cannot listen on, or a port that is no whole number
  // 1..65535, keeps its value from `base`. `kept` (when given) gets a text
  // (GBK) naming each such value.
  Settings readBack(const Settings& base, std::vector<std::string>* kept = nullptr) const;

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void placeSaveButton();
  // The browse button of the player page: picks the player's program.
  void choosePlayer();
  void buildCheckPage();
  void buildExportPage();
  void buildPlayerPage();
  void buildMaintenancePage();
  void fill(const Settings& s);
  void storeOnClose();
  // Shows on the open page (check or export) which typed values will not be
  // saved as typed.
  void showNotes();

  static constexpr int kCheckPageHeight = 430;
  static constexpr int kWaitNoteHeight = 60;
  static constexpr int kExportPageWidth = 168;
  static constexpr int kExportPageHeight = 282;
  static constexpr int kShareNoteHeight = 90;
  static constexpr int kMaintenancePageWidth = 236;
  static constexpr int kMaintenancePageHeight = 190;

  SettingsPage page_;
  bool stored_ = false;
  QPushButton* save_ = nullptr;

  QGroupBox* checkPage_ = nullptr;
  QCheckBox* checkSize_ = nullptr;
  QCheckBox* checkDelay_ = nullptr;
  QLineEdit* checkWait_ = nullptr;
  QLineEdit* sizeWait_ = nullptr;
  QLineEdit* checkUserAgent_ = nullptr;
  QCheckBox* checkPicture_ = nullptr;
  ColourPicker* defaultColor_ = nullptr;
  ColourPicker* checkingColor_ = nullptr;
  ColourPicker* validColor_ = nullptr;
  ColourPicker* timeoutColor_ = nullptr;
  ColourPicker* invalidColor_ = nullptr;
  QSpinBox* parallelChecks_ = nullptr;
  QSpinBox* recheckCount_ = nullptr;
  QSpinBox* historyKeep_ = nullptr;
  QSpinBox* deadChecks_ = nullptr;
  QSpinBox* bestPerName_ = nullptr;
  QCheckBox* runSummary_ = nullptr;
  QLabel* waitNote_ = nullptr;

  QGroupBox* exportPage_ = nullptr;
  QLineEdit* separator_ = nullptr;
  QRadioButton* suffixTxt_ = nullptr;
  QRadioButton* suffixTv_ = nullptr;
  QRadioButton* suffixM3u_ = nullptr;
  QCheckBox* bestFirst_ = nullptr;
  QCheckBox* channelNames_ = nullptr;
  QSpinBox* perName_ = nullptr;
  QCheckBox* share_ = nullptr;
  QLineEdit* shareAddress_ = nullptr;
  QLineEdit* sharePort_ = nullptr;
  QLineEdit* guideAddress_ = nullptr;
  QLabel* shareNote_ = nullptr;

  // 定时维护 and the served list's token.
  QGroupBox* maintenancePage_ = nullptr;
  QCheckBox* maintenanceOn_ = nullptr;
  QSpinBox* updateEvery_ = nullptr;
  QSpinBox* checkEvery_ = nullptr;
  QComboBox* checkRange_ = nullptr;
  QCheckBox* prune_ = nullptr;
  QLineEdit* shareToken_ = nullptr;
  QCheckBox* clearToken_ = nullptr;

  QGroupBox* playerPage_ = nullptr;
  QRadioButton* defaultVlc_ = nullptr;
  QRadioButton* customPath_ = nullptr;
  QCheckBox* severalPlayers_ = nullptr;
  QCheckBox* loadAtStart_ = nullptr;
  QLineEdit* playerPath_ = nullptr;
};

}  // namespace tivora
