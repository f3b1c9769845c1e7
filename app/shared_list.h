// The program's served list ("共享列表"): while 导出设置/共享列表 is 1 the
// program answers GET /live.m3u and /live.txt on the address and port of
// the settings, reading its own store connection at each request, in the
// order the best-first export settings give (a limit per name implies best
// first, as in the export).
//
// Started after the store opens, brought in line with the settings each
// time the settings window closes, stopped at shutdown before the store
// closes. Start and stop on the UI thread; the server's threads only read
// through the connection, one operation at a time like every other user.
#pragma once

#include <optional>
#include <string>

#include "export/list_server.h"
#include "settings/settings.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;
class MainWindow;

class SharedList {
 public:
  // Brings the server in line with `s` over `store`: started when switched
  // on, restarted when the share settings (address, port, order, separator)
  // or the store differ from those of the last attempt, stopped when
  // switched off. Unchanged settings leave it as it is, running or not
  // after a failed start. A start that fails gives its reason (GBK) and
  // leaves nothing running.
  StoreStatus follow(const Settings& s, DbConnection& store);
  void stop();
  bool running() const { return server_.running(); }
  // "http://ADDRESS:PORT/live.m3u" while running; empty otherwise.
  std::string playlistUrl() const { return server_.playlistUrl(); }

 private:
  struct Wish {
    bool on = false;
    std::string address;
    int port = 0;
    bool bestFirst = false;
    int perName = 0;
    std::string separator;
    std::string storePath;
    std::string token;
    bool operator==(const Wish&) const = default;
  };

  ListServer server_;
  std::optional<Wish> followed_;
};

// Where a start failure is told: on the status line (at start-up, which
// nobody waits on) or in a message (the user has just asked for it).
enum class ShareFailureShown { OnStatusLine, AsMessage };

// Has the application object's shared list follow the current settings and
// shows its address at the right end of `window`'s status strip while it
// runs. Does nothing before the strip exists (the store did not open).
void followShareSettings(MainWindow& window, ShareFailureShown shown);

}  // namespace tivora
