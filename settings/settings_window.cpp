#include "settings/settings_window.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>

#include "common/gbk.h"
#include "common/system_error_text.h"
#include "export/list_server.h"
#include "settings/wait_seconds.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {
namespace {

QString fromGbk(const std::string& gbk) { return QString::fromStdString(utf8FromGbk(gbk)); }
std::string toGbk(const QString& text) { return gbkFromUtf8(text.toStdString()); }

// Red sits in the lowest byte, the reverse of the usual RRGGBB order: 0x00FF8000 gives red 0,
// green 128, blue 255. Bits above the low 24 are ignored.
QColor colourOf(long long value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

// The inverse of colourOf for the low 24 bits: red 0, green 128, blue 255 gives 0x00FF8000. Higher
// bits cannot be recovered from a QColor, so this is applied only to a newly picked colour.
long long valueOf(const QColor& colour) {
  return static_cast<long long>(colour.red()) | (static_cast<long long>(colour.green()) << 8) |
         (static_cast<long long>(colour.blue()) << 16);
}

// Returns the widget with its own type, so a control can be created, named, positioned and stored
// in a typed member in one expression. Ownership stays with the parent passed to the widget's
// constructor.
template <typename W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  return place(new QLabel(QString::fromUtf8(text), parent), name, x, y, w, h);
}

// A red note at the foot of a page, hidden until there is something to say.
QLabel* noteLabel(QWidget* page, const char* name, int y, int w, int h) {
  QLabel* note = label(page, name, "", 6, y, w, h);
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setStyleSheet(QStringLiteral("color: #c00000;"));
  note->hide();
  return note;
}

// A wait box read back: its milliseconds (raised to `floorMs` when below
// it), or the old value when it holds no number of seconds; a note for
// each value not taken as typed.
long long readWait(const QLineEdit* box, const char* what, long long old, long long floorMs,
                   std::vector<std::string>* kept) {
  // An empty box, letters, a sign and a value above INT_MAX milliseconds all give no result. With
  // an old value of 20000 and the text "abc", the wait stays 20000 and the note names 20 seconds.
  const std::optional<long long> ms = waitMsFromSecondsText(box->text().toStdString());
  if (!ms) {
    if (kept) {
      kept->push_back(gbkFromUtf8(std::string(what) + "\"") + toGbk(box->text()) +
                      gbkFromUtf8("\"不是秒数，保留原值 " + waitSecondsText(old) + " 秒"));
    }
    return old;
  }
  // No upper check is needed, because the parser refuses anything above INT_MAX. With a floor of
  // 1000, "1" is taken as typed, while "0.5" parses to 500 and is saved as 1000.
  if (*ms >= floorMs) return *ms;
  if (kept) {
    kept->push_back(gbkFromUtf8(std::string(what) + " " + waitSecondsText(*ms) + " 秒太短，按最短的 " +
                                waitSecondsText(floorMs) + " 秒保存"));
  }
  return floorMs;
}

// The address box read back: the address it holds (the loopback when
// empty), or the old one when the served list could not listen on it.
std::string readShareAddress(const QLineEdit* box, const std::string& old, std::vector<std::string>* kept) {
  std::string host = box->text().trimmed().toStdString();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  ListServerOptions options;
  const bool v6 = host.find(':') != std::string::npos;
  if (parseListenAddress((v6 ? "[" + host + "]" : host) + ":1", &options).empty()) return options.listenAddress;
  if (kept) {
    kept->push_back(gbkFromUtf8("共享地址\"") + toGbk(box->text()) + gbkFromUtf8("\"不是 IP 地址，保留原值 ") + old);
  }
  return old;
}

// The port box read back: its port, or the old one when it holds none.
int readSharePort(const QLineEdit* box, int old, std::vector<std::string>* kept) {
  if (const std::optional<int> port = sharePortFromText(box->text().toStdString())) return *port;
  if (kept) {
    kept->push_back(gbkFromUtf8("共享端口\"") + toGbk(box->text()) +
                    gbkFromUtf8("\"不是 1 到 65535 的整数，保留原值 " + std::to_string(old)));
  }
  return old;
}

}  // namespace

ColourPicker::ColourPicker(QWidget* parent) : QPushButton(parent) {
  // Enter in an edit box of the window must not open the colour dialog.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, &ColourPicker::choose);
}

void ColourPicker::setValue(long long value) {
  value_ = value;
  update();
}

void ColourPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height, so
  // the outline is shrunk to stay inside the button. The colour fill below leaves a gap of two
  // pixels on each side.
  const QRect outer = rect().adjusted(0, 0, -1, -1);
  painter.setPen(hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
  painter.setBrush(palette().color(QPalette::Button));
  painter.drawRect(outer);
  painter.fillRect(outer.adjusted(3, 3, -2, -2), colourOf(value_));
}

void ColourPicker::choose() {
  const QColor chosen = QColorDialog::getColor(colourOf(value_), this);
  // A cancelled dialog returns an invalid colour. Skipping it keeps value_ exactly as loaded,
  // including bits that a QColor cannot hold.
  if (chosen.isValid()) setValue(valueOf(chosen));
}

SettingsWindow::SettingsWindow(SettingsPage page, QWidget* parent) : QDialog(parent), page_(page) {
  setWindowTitle(QStringLiteral("设置"));
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Group titles stand off the frame's corner instead of on it.
  setStyleSheet(QStringLiteral("QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
  buildCheckPage();
  buildExportPage();
  buildPlayerPage();
  buildMaintenancePage();

  QGroupBox* shown = pageBox(page_);
  shown->move(0, 0);
  setFixedSize(shown->width() + 8, shown->height() + 25);
  // The strip under the page holds the one button; Escape closes unsaved.
  save_ = new QPushButton(QStringLiteral("保存"), this);
  save_->setObjectName(QStringLiteral("按钮_保存"));
  save_->setDefault(false);
  save_->setAutoDefault(false);
  placeSaveButton();
  connect(save_, &QPushButton::clicked, this, [this] { accept(); });
  for (QGroupBox* box : {checkPage_, exportPage_, playerPage_, maintenancePage_}) box->setVisible(box == shown);
  fill(*currentSettings());
  std::vector<QLineEdit*> watched;
  if (page_ == SettingsPage::CheckPage) watched = {checkWait_, sizeWait_};
  if (page_ == SettingsPage::ExportPage) watched = {shareAddress_, sharePort_};
  for (QLineEdit* box : watched) connect(box, &QLineEdit::textChanged, this, [this] { showNotes(); });
  if (!watched.empty()) showNotes();
}

void SettingsWindow::showNotes() {
  const bool check = page_ == SettingsPage::CheckPage;
  QGroupBox* page = check ? checkPage_ : exportPage_;
  QLabel* note = check ? waitNote_ : shareNote_;
  const int baseHeight = check ? kCheckPageHeight : kExportPageHeight;
  std::vector<std::string> notes;
  readBack(*currentSettings(), &notes);
  std::string text;
  for (const std::string& line : notes) text += (text.empty() ? "" : "\n") + line;
  note->setText(fromGbk(text));
  note->setVisible(!notes.empty());
  // The page grows by the note while there is one.
  const int height = notes.empty() ? baseHeight : baseHeight + note->height();
  if (page->height() == height) return;
  page->resize(page->width(), height);
  setFixedSize(page->width() + 8, height + 25);
  placeSaveButton();
}

void SettingsWindow::placeSaveButton() {
  const QGroupBox* page = pageBox(page_);
  save_->setGeometry(width() - 68, page->height() + 1, 64, 23);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape takes nothing over: the file and the settings stay as they were.
    stored_ = true;
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

QGroupBox* SettingsWindow::pageBox(SettingsPage page) const {
  switch (page) {
    case SettingsPage::CheckPage:
      return checkPage_;
    case SettingsPage::ExportPage:
      return exportPage_;
    case SettingsPage::MaintenancePage:
      return maintenancePage_;
    case SettingsPage::PlayerPage:
      break;
  }
  return playerPage_;
}

void SettingsWindow::buildCheckPage() {
  checkPage_ = place(new QGroupBox(QStringLiteral("检测配置"), this), "模式1_分组框1", 0, 0, 192, kCheckPageHeight);
  QGroupBox* p = checkPage_;
  checkSize_ = place(new QCheckBox(QStringLiteral("检测长宽"), p), "模式1_选择框1", 15, 20, 72, 24);
  checkDelay_ = place(new QCheckBox(QStringLiteral("检测延迟"), p), "模式1_选择框2", 111, 20, 71, 23);
  label(p, "标签1", "检测等待:", 11, 47, 56, 21);
  checkWait_ = place(new QLineEdit(QStringLiteral("30"), p), "编辑框2", 66, 49, 48, 17);
  label(p, "标签2", "秒", 120, 52, 16, 12);
  label(p, "标签4", "长宽等待:", 11, 71, 56, 21);
  sizeWait_ = place(new QLineEdit(QStringLiteral("20"), p), "编辑框3", 66, 73, 48, 17);
  label(p, "标签3", "秒", 120, 76, 16, 12);

  QGroupBox* colours = place(new QGroupBox(QStringLiteral("配色"), p), "分组框2", 1, 96, 190, 136);
  struct Row {
    const char* labelName;
    const char* text;
    int labelY;
    const char* pickerName;
    int pickerY;
    ColourPicker** picker;
  };
  const Row rows[] = {
      {"标签5", "默认颜色:", 17, "颜色选择器1", 16, &defaultColor_},
      {"标签9", "检测颜色:", 41, "颜色选择器5", 40, &checkingColor_},
      {"标签7", "正常颜色:", 65, "颜色选择器3", 64, &validColor_},
      {"标签8", "超时颜色:", 89, "颜色选择器4", 88, &timeoutColor_},
      {"标签6", "失效颜色:", 114, "颜色选择器2", 113, &invalidColor_},
  };
  for (const Row& row : rows) {
    label(colours, row.labelName, row.text, 16, row.labelY, 54, 16);
    *row.picker = place(new ColourPicker(colours), row.pickerName, 77, row.pickerY, 62, 20);
  }
  // One row under the colours; the page grew by its height.
  label(p, "标签10", "同时检测:", 11, 236, 56, 21);
  parallelChecks_ = place(new QSpinBox(p), "调节框1", 66, 238, 48, 19);
  parallelChecks_->setRange(kMinParallelChecks, kMaxParallelChecks);
  label(p, "标签11", "个", 120, 241, 16, 12);
  // The three history counts under it, one row each; the page grew by them.
  struct CountRow {
    const char* labelName;
    const char* text;
    const char* boxName;
    const char* unitName;
    const char* unit;
    QSpinBox** box;
  };
  const CountRow counts[] = {
      {"标签17", "历史保留:", "调节框3", "标签18", "次", &historyKeep_},
      {"标签19", "连续失效:", "调节框4", "标签20", "次", &deadChecks_},
      {"标签21", "同名保留:", "调节框5", "标签22", "个", &bestPerName_},
  };
  int y = 260;
  for (const CountRow& row : counts) {
    label(p, row.labelName, row.text, 11, y, 56, 21);
    *row.box = place(new QSpinBox(p), row.boxName, 66, y + 2, 48, 19);
    (*row.box)->setRange(kMinHistoryCount, kMaxHistoryCount);
    label(p, row.unitName, row.unit, 120, y + 5, 16, 12);
    y += 24;
  }
  // Later looks at a failed source, one row more.
  label(p, "标签24", "复检次数:", 11, y, 56, 21);
  recheckCount_ = place(new QSpinBox(p), "调节框6", 66, y + 2, 48, 19);
  recheckCount_->setRange(kMinRecheckCount, kMaxRecheckCount);
  label(p, "标签25", "次", 120, y + 5, 16, 12);
  y += 24;
  // Whether a long run ends with its picture; the page grew by this row.
  runSummary_ = place(new QCheckBox(QStringLiteral("检测完毕显示结果图"), p), "模式1_选择框3", 11, y + 2, 170, 19);
  y += 24;
  // The User-Agent checks send, one row more; empty leaves libvlc's own.
  label(p, "标签23", "默认UA:", 11, y, 56, 21);
  checkUserAgent_ = place(new QLineEdit(p), "编辑框7", 66, y + 2, 120, 19);
  checkUserAgent_->setPlaceholderText(QStringLiteral("空: 播放器自带"));
  y += 24;
  // Whether a source must show moving pictures to count as 有效.
  checkPicture_ = place(new QCheckBox(QStringLiteral("检测画面"), p), "模式1_选择框4", 11, y + 2, 170, 19);
  // Says which typed wait will not be saved as typed, while the page is open.
  waitNote_ = noteLabel(p, "标签12", kCheckPageHeight - 2, 180, kWaitNoteHeight);
}

void SettingsWindow::buildExportPage() {
  // The playlist suffix takes a second row under "txt"; the page and the
  // suffix box grow by that row and everything else stays where it was.
  // The best-first rows go under the suffix box; the page grew by them.
  // The served list's switch, address and port go under those; the page
  // grew again, and is wider so that the rows' texts are not cut.
  exportPage_ = place(new QGroupBox(QStringLiteral("自定义导出分割符"), this), "模式2_自定义导出格式", 0, 0, kExportPageWidth,
                      kExportPageHeight);
  separator_ = place(new QLineEdit(QStringLiteral(","), exportPage_), "编辑框1", 12, 17, 108, 21);
  QGroupBox* suffix = place(new QGroupBox(QStringLiteral("导出后缀"), exportPage_), "分组框1", 12, 43, 109, 57);
  suffixTxt_ = place(new QRadioButton(QStringLiteral("txt"), suffix), "单选框1", 9, 19, 48, 16);
  suffixTv_ = place(new QRadioButton(QStringLiteral("tv"), suffix), "单选框2", 61, 19, 41, 16);
  suffixM3u_ = place(new QRadioButton(QStringLiteral("m3u"), suffix), "单选框3", 9, 37, 48, 16);
  bestFirst_ = place(new QCheckBox(QStringLiteral("同名节目最好的在前"), exportPage_), "选择框2", 12, 104, 150, 17);
  label(exportPage_, "标签13", "每个名称最多:", 12, 126, 80, 17);
  perName_ = place(new QSpinBox(exportPage_), "调节框2", 94, 124, 62, 19);
  perName_->setRange(0, kMaxExportPerName);
  perName_->setSpecialValueText(QStringLiteral("不限"));
  share_ = place(new QCheckBox(QStringLiteral("共享列表"), exportPage_), "选择框3", 12, 148, 150, 17);
  label(exportPage_, "标签14", "地址:", 12, 170, 30, 17);
  shareAddress_ = place(new QLineEdit(QStringLiteral("127.0.0.1"), exportPage_), "编辑框5", 42, 169, 114, 19);
  label(exportPage_, "标签15", "端口:", 12, 192, 30, 17);
  sharePort_ = place(new QLineEdit(QStringLiteral("8080"), exportPage_), "编辑框6", 42, 191, 114, 19);
  // Under the port; the page grew by its row.
  channelNames_ = place(new QCheckBox(QStringLiteral("导出频道标准名"), exportPage_), "选择框5", 12, 214, 150, 17);
  // The guide address under it, its label on a row of its own so the box
  // takes the page's width; the page grew by the two rows.
  label(exportPage_, "标签26", "节目指南地址:", 12, 236, 144, 17);
  guideAddress_ = place(new QLineEdit(exportPage_), "编辑框9", 12, 255, 144, 19);
  guideAddress_->setPlaceholderText(QStringLiteral("空: 用播放列表的地址"));
  guideAddress_->setToolTip(QStringLiteral("XMLTV 节目指南的网址（http:// 或 https://，.xml 或 .xml.gz），"
                                           "“更新节目指南”从这里下载。留空时用最近导入的播放列表的 x-tvg-url。"));
  // Says which typed address or port will not be saved, while the page is open.
  shareNote_ = noteLabel(exportPage_, "标签16", kExportPageHeight - 2, kExportPageWidth - 12, kShareNoteHeight);
}

void SettingsWindow::buildPlayerPage() {
  // Where the window's design keeps it; a chosen page is moved to 0,0.
  playerPage_ = place(new QGroupBox(QStringLiteral("播放器设置"), this), "播放器设置", 224, 128, 536, 67);
  defaultVlc_ = place(new QRadioButton(QStringLiteral("默认VLC播放器"), playerPage_), "单选_VLC播放器", 9, 20, 104, 16);
  customPath_ =
      place(new QRadioButton(QStringLiteral("自定义播放器路径:"), playerPage_), "单选_自定义路径", 9, 44, 127, 16);
  severalPlayers_ =
      place(new QCheckBox(QStringLiteral("允许多个播放器运行"), playerPage_), "选择框1", 134, 19, 128, 17);
  playerPath_ = place(new QLineEdit(playerPage_), "编辑框4", 133, 42, 339, 21);
  // Beside the player switch, where the page had room.
  loadAtStart_ = place(new QCheckBox(QStringLiteral("启动时载入列表"), playerPage_), "选择框4", 300, 19, 120, 17);
  // The box was narrowed by the browse button beside it.
  auto* browse = place(new QPushButton(QStringLiteral("浏览..."), playerPage_), "按钮_浏览", 476, 41, 56, 23);
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, [this] { choosePlayer(); });
}

void SettingsWindow::choosePlayer() {
  const QString start = playerPath_->text().trimmed();
  const QString chosen =
      QFileDialog::getOpenFileName(this, QStringLiteral("选择播放器"), start.isEmpty() ? QStringLiteral("/usr/bin") : start,
                                   QString(), nullptr, QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return;
  playerPath_->setText(chosen);
  customPath_->setChecked(true);
}

void SettingsWindow::buildMaintenancePage() {
  // A page of its own, kept out of the window's design like the player page.
  maintenancePage_ = place(new QGroupBox(QStringLiteral("定时维护"), this), "定时维护分组框", 224, 200,
                           kMaintenancePageWidth, kMaintenancePageHeight);
  QGroupBox* p = maintenancePage_;
  maintenanceOn_ = place(new QCheckBox(QStringLiteral("定时更新订阅并检测"), p), "选择框6", 12, 20, 200, 17);
  label(p, "标签27", "更新订阅每隔:", 12, 44, 90, 17);
  updateEvery_ = place(new QSpinBox(p), "调节框13", 104, 42, 80, 19);
  label(p, "标签28", "检测每隔:", 12, 68, 90, 17);
  checkEvery_ = place(new QSpinBox(p), "调节框14", 104, 66, 80, 19);
  for (QSpinBox* box : {updateEvery_, checkEvery_}) {
    box->setRange(kMinMaintenanceMinutes, kMaxMaintenanceMinutes);
    box->setSuffix(QStringLiteral(" 分钟"));
  }
  label(p, "标签29", "检测范围:", 12, 92, 90, 17);
  checkRange_ = place(new QComboBox(p), "组合框1", 104, 90, 120, 20);
  checkRange_->addItems({QStringLiteral("全部节目源"), QStringLiteral("失效节目源"), QStringLiteral("有效节目源")});
  prune_ = place(new QCheckBox(QStringLiteral("检测后删除连续失效的节目源"), p), "选择框5", 12, 116, 215, 17);
  label(p, "标签30", "共享口令:", 12, 142, 90, 17);
  shareToken_ = place(new QLineEdit(p), "编辑框8", 104, 140, 120, 19);
  shareToken_->setEchoMode(QLineEdit::Password);
  // Only the token's hash is kept, so the box never shows one: typing sets
  // a new token, this box drops it.
  clearToken_ = place(new QCheckBox(QStringLiteral("清除口令"), p), "选择框7", 104, 162, 120, 17);
}

void SettingsWindow::fill(const Settings& s) {
  switch (page_) {
    case SettingsPage::CheckPage:
      checkSize_->setChecked(s.checkSize == 1);
      checkDelay_->setChecked(s.checkDelay == 1);
      checkWait_->setText(QString::fromStdString(waitSecondsText(s.checkWaitMs)));
      sizeWait_->setText(QString::fromStdString(waitSecondsText(s.sizeWaitMs)));
      defaultColor_->setValue(s.defaultColor);
      checkingColor_->setValue(s.checkingColor);
      validColor_->setValue(s.validColor);
      timeoutColor_->setValue(s.timeoutColor);
      invalidColor_->setValue(s.invalidColor);
      parallelChecks_->setValue(clampParallelChecks(s.parallelChecks));
      historyKeep_->setValue(clampHistoryCount(s.historyKeep));
      deadChecks_->setValue(clampHistoryCount(s.deadChecks));
      bestPerName_->setValue(clampHistoryCount(s.bestPerName));
      recheckCount_->setValue(clampRecheckCount(s.recheckCount));
      runSummary_->setChecked(s.showRunSummary == 1);
      checkUserAgent_->setText(fromGbk(s.checkUserAgent));
      checkPicture_->setChecked(s.checkPicture == 1);
      break;
    case SettingsPage::ExportPage:
      separator_->setText(fromGbk(s.exportSeparator));
      suffixTxt_->setChecked(s.exportSuffix == "txt");
      suffixTv_->setChecked(s.exportSuffix == "tv");
      suffixM3u_->setChecked(s.exportSuffix == "m3u");
      bestFirst_->setChecked(s.exportBestFirst == 1);
      channelNames_->setChecked(s.exportChannelNames == 1);
      perName_->setValue(s.exportPerName);
      share_->setChecked(s.shareList == 1);
      shareAddress_->setText(fromGbk(s.shareAddress));
      sharePort_->setText(QString::number(s.sharePort));
      guideAddress_->setText(fromGbk(s.guideAddress));
      break;
    case SettingsPage::PlayerPage:
      playerPath_->setText(fromGbk(s.playerPath));
      severalPlayers_->setChecked(s.allowSeveralPlayers == 1);
      defaultVlc_->setChecked(s.playerType == static_cast<long long>(PlayerType::DefaultVlc));
      customPath_->setChecked(s.playerType == static_cast<long long>(PlayerType::CustomPath));
      loadAtStart_->setChecked(s.loadListAtStart == 1);
      break;
    case SettingsPage::MaintenancePage:
      maintenanceOn_->setChecked(s.maintenanceOn == 1);
      updateEvery_->setValue(clampMaintenanceMinutes(s.maintenanceUpdateMinutes));
      checkEvery_->setValue(clampMaintenanceMinutes(s.maintenanceCheckMinutes));
      checkRange_->setCurrentIndex(s.maintenanceCheckRange >= 0 && s.maintenanceCheckRange <= 2 ? s.maintenanceCheckRange : 0);
      prune_->setChecked(s.maintenancePrune == 1);
      shareToken_->clear();
      shareToken_->setPlaceholderText(s.shareToken.empty() ? QString() : QStringLiteral("已设置，留空则不变"));
      clearToken_->setChecked(false);
      clearToken_->setEnabled(!s.shareToken.empty());
      break;
  }
}

Settings SettingsWindow::readBack(const Settings& base, std::vector<std::string>* kept) const {
  Settings s = base;
  switch (page_) {
    case SettingsPage::CheckPage:
      s.checkSize = checkSize_->isChecked() ? 1 : 0;
      s.checkDelay = checkDelay_->isChecked() ? 1 : 0;
      s.checkWaitMs = readWait(checkWait_, "检测等待", base.checkWaitMs, kMinCheckWaitMs, kept);
      s.sizeWaitMs = readWait(sizeWait_, "长宽等待", base.sizeWaitMs, kMinSizeWaitMs, kept);
      s.defaultColor = defaultColor_->value();
      s.checkingColor = checkingColor_->value();
      s.validColor = validColor_->value();
      s.timeoutColor = timeoutColor_->value();
      s.invalidColor = invalidColor_->value();
      s.parallelChecks = parallelChecks_->value();
      s.historyKeep = historyKeep_->value();
      s.deadChecks = deadChecks_->value();
      s.bestPerName = bestPerName_->value();
      s.recheckCount = recheckCount_->value();
      s.showRunSummary = runSummary_->isChecked() ? 1 : 0;
      s.checkUserAgent = toGbk(checkUserAgent_->text().simplified());
      s.checkPicture = checkPicture_->isChecked() ? 1 : 0;
      break;
    case SettingsPage::ExportPage:
      s.exportSeparator = toGbk(separator_->text());
      if (suffixTxt_->isChecked()) s.exportSuffix = "txt";
      if (suffixTv_->isChecked()) s.exportSuffix = "tv";
      if (suffixM3u_->isChecked()) s.exportSuffix = "m3u";
      s.exportBestFirst = bestFirst_->isChecked() ? 1 : 0;
      s.exportChannelNames = channelNames_->isChecked() ? 1 : 0;
      s.exportPerName = perName_->value();
      s.shareList = share_->isChecked() ? 1 : 0;
      s.shareAddress = readShareAddress(shareAddress_, base.shareAddress, kept);
      s.sharePort = readSharePort(sharePort_, base.sharePort, kept);
      s.guideAddress = toGbk(guideAddress_->text().trimmed());
      break;
    case SettingsPage::PlayerPage:
      if (defaultVlc_->isChecked()) s.playerType = static_cast<long long>(PlayerType::DefaultVlc);
      if (customPath_->isChecked()) s.playerType = static_cast<long long>(PlayerType::CustomPath);
      s.allowSeveralPlayers = severalPlayers_->isChecked() ? 1 : 0;
      s.playerPath = toGbk(playerPath_->text());
      s.loadListAtStart = loadAtStart_->isChecked() ? 1 : 0;
      break;
    case SettingsPage::MaintenancePage: {
      s.maintenanceOn = maintenanceOn_->isChecked() ? 1 : 0;
      s.maintenanceUpdateMinutes = updateEvery_->value();
      s.maintenanceCheckMinutes = checkEvery_->value();
      s.maintenanceCheckRange = checkRange_->currentIndex() < 0 ? 0 : checkRange_->currentIndex();
      s.maintenancePrune = prune_->isChecked() ? 1 : 0;
      // A token is typed into players' addresses: letters, digits and - . _ ~ only.
      const QString token = shareToken_->text().trimmed();
      bool plain = true;
      for (QChar c : token) {
        plain = plain && c.unicode() < 128 && (c.isLetterOrNumber() || QStringLiteral("-._~").contains(c));
      }
      if (clearToken_->isChecked() && token.isEmpty()) {
        s.shareToken.clear();
      } else if (token.isEmpty()) {
        // Left empty: the token stays as it is.
      } else if (plain) {
        s.shareToken = token.toStdString();
      } else if (kept) {
        kept->push_back(gbkFromUtf8("共享口令只能用字母、数字和 - . _ ~，保留原来的口令"));
      }
      break;
    }
  }
  return s;
}

void SettingsWindow::done(int result) {
  // The save button and the close box store once; Escape has marked the
  // window stored already, so nothing is taken over.
  if (!stored_) {
    // Set before storing, so a further call of done() while storeOnClose is still running does not
    // save twice.
    stored_ = true;
    storeOnClose();
  }
  QDialog::done(result);
}

void SettingsWindow::storeOnClose() {
  std::vector<std::string> kept;
  // The snapshot is taken again here, not kept from the constructor, so fields outside this page
  // come from the latest published settings.
  const Settings next = readBack(*currentSettings(), &kept);
  if (!kept.empty()) {
    std::string text;
    for (const std::string& note : kept) text += (text.empty() ? "" : gbkFromUtf8("；")) + note;
    StatusLine::SetText(text);
  }
  FileError error;
  // The new settings are published even when this returns false, which is why the message says
  // they hold for this run only.
  if (!saveSettings(next, &error)) {
    // The store has no path until the settings have been loaded, so the default location is named
    // instead.
    std::string path = settingsStore().filePath();
    if (path.empty()) path = settingsFilePath();
    // A nonzero system code gives a message with the path and that code's reason; otherwise the
    // error's own text is converted from UTF-8.
    showMessage(gbkFromUtf8("设置没能保存到 pz.ini，新的设置只在本次运行中有效。\n原因: ") +
                (error.systemError != 0 ? fileFailureText("无法写入", path, error.systemError)
                                        : gbkFromUtf8(error.text)));
  }
}

}  // namespace tivora
