// The commands that reach lists over the network: importing the list an
// address gives, and the subscriptions kept in the sidecar.
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/commands.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/text_rules.h"
#include "common/ui_dispatch.h"
#include "import/address_import.h"
#include "import/import_commands.h"
#include "import/encoding_window.h"
#include "import/subscriptions.h"
#include "listview/grid_view_port.h"
#include "listview/list_loading.h"
#include "settings/settings.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {
namespace {

// A cross-cast from the grid interface to the widget that also implements it. A view that is no
// widget gives null, and the dialogs then open without a parent.
QWidget* owner() { return dynamic_cast<QWidget*>(gridView()); }

void setStatus(const std::string& gbkText) { StatusLine::SetText(gbkText); }

// The limits of a fetch as the settings give them.
FetchOptions fetchOptions() {
  FetchOptions options;
  options.deadlineSeconds = clampFetchDeadlineSeconds(currentSettings()->fetchDeadlineSeconds);
  return options;
}

// Cuts bytes up to 0x20 at both ends. The unsigned cast matters: where char is signed, GBK bytes
// from 0x80 up would be negative and be cut as blanks. GBK trail bytes start at 0x40, so no
// character is split.
std::string trimmed(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  return text.substr(first);
}

// The address as the user typed it (GBK), as the fetch takes it (UTF-8).
std::optional<std::string> askAddress(const char* titleUtf8) {
  TextInputRequest request;
  request.title = gbkFromUtf8(titleUtf8);
  request.prompt = gbkFromUtf8("请输入节目源列表的网址（http:// 或 https:// 开头）");
  request.okText = gbkFromUtf8("确定(&O)");
  request.cancelText = gbkFromUtf8("取消(&C)");
  const std::optional<std::string> typed = askText(request);
  if (!typed) return std::nullopt;
  std::string address = trimmed(*typed);
  // An address of nothing but blanks counts as cancelled, so callers have one empty case to
  // handle.
  if (address.empty()) return std::nullopt;
  return utf8FromGbk(address);
}

// Compares subscription keys rather than the raw addresses and returns without asking when the
// address is already known. If the list cannot be read, the question is still asked.
void offerSubscription(const std::string& url) {
  std::vector<std::string> known;
  if (listSubscriptions(SourceStore(), &known)) {
    for (const std::string& k : known) {
      if (subscriptionKey(k) == subscriptionKey(url)) return;
    }
  }
  if (!askOkCancel(gbkFromUtf8("是否将该网址加入订阅？以后可用“更新全部订阅”取回其中新增的节目源。"))) return;
  bool added = false;
  const StoreStatus s = addSubscription(SourceStore(), url, &added);
  setStatus(s ? gbkFromUtf8("已加入订阅：") + gbkFromUtf8(url) : s.text());
}

}  // namespace

// Asks on the UI thread, downloads on a job and posts the result back, because the encoding window
// and the questions belong to the UI thread. The job gets its own copies of the address and the
// fetch options, since it outlives this call.
void importFromAddress() {
  const std::optional<std::string> url = askAddress("从网址导入节目源");
  if (!url) return;
  const auto job = jobRunner().start("address-import", [url = *url, options = fetchOptions()](const StopToken& stop) {
    // Shared ownership keeps the result alive for the posted task after the job function has
    // returned, and lets that task move the bytes out although its capture is const.
    auto fetched = std::make_shared<AddressFetch>(fetchListForImport(url, options, setStatus, stop));
    // A stopped download ends here without a message or a window.
    if (stop.stopRequested()) return;
    postToUi([fetched, url] {
      if (fetched->fetch.error != FetchError::None) {
        setStatus(fetched->fetch.message);
        showMessage(fetched->fetch.message);
        return;
      }
      // The download's progress text is over: say what came and what is next.
      setStatus(gbkFromUtf8("下载完毕，请在编码窗口中确认导入。"));
      // From here on it is what a dropped file of that kind gives.
      ImportBuffer() = std::move(fetched->windowBytes);
      // The bytes and this value are handed over through shared state, so both are set before the
      // window opens; the call itself passes only the reading.
      PendingPlaylistKeep() = fetched->keep;
      openEncodingWindow(owner(), fetched->windowReading);
      // Reached only after a successful fetch, so an address that gave nothing is not offered.
      offerSubscription(url);
    });
  });
  if (!job) showMessage(gbkFromUtf8("无法开始导入：程序正在退出，或无法创建工作线程。"));
}

namespace {

// Updates the subscriptions on a job and shows what each gave; `done`
// (when given) runs on the UI thread after that.
void startSubscriptionUpdate(const SubscriptionUpdateChoice& choice, std::function<void()> done = {}) {
  // The choice and the callback are copied into the job, which goes on after this function
  // returns. A stopped or failed update leaves early, so the callback runs only after a completed
  // one.
  const auto job = jobRunner().start("subscriptions", [options = fetchOptions(), choice, done](const StopToken& stop) {
    std::vector<SubscriptionUpdate> updates;
    const StoreStatus s = updateAllSubscriptions(SourceStore(), options, setStatus, stop, &updates, choice);
    if (stop.stopRequested()) return;
    if (!s) {
      setStatus(s.text());
      showMessage(s.text());
      return;
    }
    reloadList();
    std::string report;
    for (const SubscriptionUpdate& u : updates) report += subscriptionUpdateText(u) + "\n";
    // Without updates the loop leaves the report empty, so the message explains how to add a
    // subscription instead.
    if (updates.empty()) report = gbkFromUtf8("还没有订阅。导入网址时可将其加入订阅，或在“管理订阅”中添加。");
    showMessage(report);
    // Posted rather than called, because this is still the job's thread and the callback may touch
    // widgets, as refill does.
    if (done) postToUi(done);
  });
  if (!job) showMessage(gbkFromUtf8("无法开始更新：程序正在退出，或无法创建工作线程。"));
}

}  // namespace

void updateSubscriptions() { startSubscriptionUpdate({}); }

// Each button writes to the store at once and then refills the list, so closing the dialog has
// nothing left to save or undo.
void manageSubscriptions() {
  QDialog dialog(owner());
  dialog.setWindowTitle(QStringLiteral("管理订阅"));
  dialog.setObjectName(QStringLiteral("订阅窗口"));
  dialog.resize(520, 300);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("订阅列表"));
  auto* add = new QPushButton(QStringLiteral("添加"), &dialog);
  auto* remove = new QPushButton(QStringLiteral("删除"), &dialog);
  auto* readd = new QPushButton(QStringLiteral("重新添加已删除的"), &dialog);
  readd->setObjectName(QStringLiteral("重新添加按钮"));
  readd->setToolTip(QStringLiteral("更新所选订阅，并把其中被删除过的节目源重新添加回来"));
  auto* close = new QPushButton(QStringLiteral("关闭"), &dialog);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addWidget(readd);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(list);
  layout->addLayout(buttons);

  // Each item shows its address and how many of its sources were deleted;
  // the address itself rides along for the buttons.
  const QPointer<QListWidget> shown(list);
  // Captures only the guarded pointer, because a copy of this function travels with an update job
  // and may run after the dialog is gone. QPointer turns null when the list is destroyed, where a
  // plain pointer would dangle.
  auto refill = [shown] {
    QListWidget* list = shown.data();
    if (list == nullptr) return;  // the window closed before a job ended
    list->clear();
    std::vector<SubscriptionEntry> entries;
    const StoreStatus s = listSubscriptions(SourceStore(), &entries);
    if (!s) setStatus(s.text());
    for (const SubscriptionEntry& e : entries) {
      QString text = QString::fromStdString(e.url);
      if (e.deleted > 0) text += QStringLiteral("（已删除 %1 条）").arg(e.deleted);
      auto* item = new QListWidgetItem(text, list);
      item->setData(Qt::UserRole, QString::fromStdString(e.url));
      // Kept so that the re-add button can tell an address without deletions from the list alone.
      // The number is as old as the last refill.
      item->setData(Qt::UserRole + 1, e.deleted);
    }
  };
  refill();
  QObject::connect(add, &QPushButton::clicked, &dialog, [refill] {
    const std::optional<std::string> url = askAddress("添加订阅");
    if (!url) return;
    bool added = false;
    const StoreStatus s = addSubscription(SourceStore(), *url, &added);
    // An error and an address already subscribed get different messages; a new one simply appears
    // in the refilled list.
    if (!s) showMessage(s.text());
    else if (!added) showMessage(gbkFromUtf8("已经订阅了这个网址：") + gbkFromUtf8(*url));
    refill();
  });
  QObject::connect(remove, &QPushButton::clicked, &dialog, [list, refill] {
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr) return;
    bool removed = false;
    // The address is copied out of the item before refill, which clears the list and deletes its
    // items.
    const StoreStatus s = removeSubscription(SourceStore(), item->data(Qt::UserRole).toString().toStdString(), &removed);
    if (!s) showMessage(s.text());
    refill();
  });
  QObject::connect(readd, &QPushButton::clicked, &dialog, [list, refill] {
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr) {
      showMessage(gbkFromUtf8("请先在列表中选择一个订阅。"));
      return;
    }
    if (item->data(Qt::UserRole + 1).toLongLong() == 0) {
      showMessage(gbkFromUtf8("这个订阅没有被删除过的节目源。"));
      return;
    }
    SubscriptionUpdateChoice choice;
    choice.readdDeleted = true;
    choice.onlyUrl = item->data(Qt::UserRole).toString().toStdString();
    // With refill as the callback, the deleted counts are read again once the update has finished
    // and its report was shown.
    startSubscriptionUpdate(choice, refill);
  });
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Blocks until the dialog closes. The dialog lives on the stack and is the context of every
  // connection, so the handlers holding the plain list pointer are disconnected with it.
  dialog.exec();
}

}  // namespace tivora
