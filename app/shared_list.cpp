/*
 * Keeps the served list in step with the settings. followShareSettings passes the current settings
 * and the source store to follow, which condenses them into a Wish, compares it with the last one
 * and restarts the server only on a difference. The resulting status then decides between the
 * open-network warning and a failure text.
 */
#include "app/shared_list.h"

#include "app/app_context.h"
#include "app/main_window.h"
#include "app/maintenance.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "export/best_first.h"
#include "store/db_connection.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"
#include "uikit/status_line_widget.h"

namespace tivora {

StoreStatus SharedList::follow(const Settings& s, DbConnection& store) {
  Wish wish;
  wish.on = s.shareList == 1;
  // Filled only when on, so all switched-off wishes compare equal and editing the address or port
  // while off changes nothing.
  if (wish.on) {
    wish.address = s.shareAddress;
    wish.port = s.sharePort;
    wish.bestFirst = s.exportBestFirst == 1 || s.exportPerName > 0;
    wish.perName = s.exportPerName;
    wish.separator = s.exportSeparator;
    wish.storePath = store.filePath();
    wish.token = s.shareToken;
  }
  if (followed_ && *followed_ == wish) return {};
  // Recorded before the port check and the start, so a failed attempt counts as followed too and
  // is not repeated until something in the wish changes or stop() runs.
  followed_ = wish;
  server_.stop();
  if (!wish.on) return {};
  // Tested while still an int: the 16-bit cast below would turn 65537 into 1.
  if (wish.port < kMinSharePort || wish.port > kMaxSharePort) {
    return StoreStatus::fail(StoreErrorCode::Other,
                             gbkFromUtf8("共享列表无法启动：端口 " + std::to_string(wish.port) + " 不在 1 到 65535 之间。"));
  }
  ListServerOptions options;
  options.listenAddress = wish.address;
  options.port = static_cast<std::uint16_t>(wish.port);
  options.separator = wish.separator;
  options.token = wish.token;
  if (!wish.storePath.empty()) options.guidePath = guidePathFor(wish.storePath);
  if (wish.bestFirst) options.order = bestFirstServedOrder(sidecarPathFor(wish.storePath), wish.perName);
  return server_.start(options, rowsOfConnection(store));
}

void SharedList::stop() {
  server_.stop();
  // Forgetting the wish makes the next follow act even on identical settings.
  followed_.reset();
}

void followShareSettings(MainWindow& window, ShareFailureShown shown) {
  AppContext* context = AppContext::current();
  kit::StatusLineWidget* strip = window.statusLine();
  if (context == nullptr || strip == nullptr) return;
  const StoreStatus s = context->sharedList.follow(*currentSettings(), context->sourceStore);
  showPermanentStripText(window);
  if (s) {
    // Said once per start: a list open to the network without a token.
    const Settings& now = *currentSettings();
    static std::string warnedFor;
    const std::string started = context->sharedList.playlistUrl();
    if (!started.empty() && now.shareToken.empty() && !isLoopbackAddress(now.shareAddress)) {
      if (warnedFor != started) {
        warnedFor = started;
        StatusLine::SetText(gbkFromUtf8("共享列表没有设共享口令：同一网络中的任何人都能读取列表。"));
      }
    } else {
      // With a token set, a loopback address or no running list, the remembered URL is dropped, so
      // opening the same URL again later warns afresh.
      warnedFor.clear();
    }
    return;
  }
  if (shown == ShareFailureShown::AsMessage) {
    showMessage(s.text());
  } else {
    StatusLine::SetText(s.text());
  }
}

}  // namespace tivora
