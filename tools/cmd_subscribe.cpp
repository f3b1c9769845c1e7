// `tivora-cli subscribe add|list|remove|update FILE.mdb [URL]`: the
// subscriptions kept beside the store. `update` fetches each and adds the
// sources whose address the store does not hold yet, printing per
// subscription "URL TAB new N TAB present M TAB failed K" (or
// "URL TAB error TAB message"); it goes on past a failing subscription and
// exits 2 when any failed.
#include <cstdio>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "import/subscriptions.h"
#include "store/db_connection.h"
#include "tools/cli_commands.h"

namespace tivora::cli {
namespace {

constexpr const char* kUsage =
    "usage: tivora-cli subscribe add FILE.mdb URL\n"
    "       tivora-cli subscribe remove FILE.mdb URL\n"
    "       tivora-cli subscribe list FILE.mdb\n"
    "       tivora-cli subscribe update FILE.mdb\n";

struct SubscribeArgs {
  std::string action;
  std::string storePath;
  std::string url;
};

// Returns an empty text, or what is wrong.
std::string parseSubscribeArgs(const std::vector<std::string>& args, SubscribeArgs* out) {
  std::vector<std::string> words;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') return "unknown option '" + a + "'";
    words.push_back(a);
  }
  if (words.empty()) return "give add, list, remove or update";
  out->action = words[0];
  const bool needsUrl = out->action == "add" || out->action == "remove";
  if (!needsUrl && out->action != "list" && out->action != "update") return "unknown action '" + out->action + "'";
  if (words.size() != (needsUrl ? 3u : 2u)) return needsUrl ? "give the database FILE and the URL" : "give the database FILE";
  out->storePath = words[1];
  if (needsUrl) out->url = words[2];
  return {};
}

int failure(const std::string& gbkText) {
  std::fprintf(stderr, "tivora-cli subscribe: %s\n", utf8FromGbk(gbkText).c_str());
  return 2;
}

}  // namespace

int runSubscribe(const std::vector<std::string>& args) {
  SubscribeArgs parsed;
  if (const std::string wrong = parseSubscribeArgs(args, &parsed); !wrong.empty()) {
    std::fprintf(stderr, "tivora-cli subscribe: %s\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  DbConnection store;
  if (!store.OpenAccessFile(parsed.storePath)) return failure(store.LastErrorText());
  int exitCode = 0;
  if (parsed.action == "add") {
    bool added = false;
    if (StoreStatus s = addSubscription(store, parsed.url, &added); !s) return failure(s.text());
    std::printf("%s %s\n", added ? "added" : "already subscribed", parsed.url.c_str());
  } else if (parsed.action == "remove") {
    bool removed = false;
    if (StoreStatus s = removeSubscription(store, parsed.url, &removed); !s) return failure(s.text());
    if (!removed) return failure(gbkFromUtf8("没有这个订阅：" + parsed.url));
    std::printf("removed %s\n", parsed.url.c_str());
  } else if (parsed.action == "list") {
    std::vector<std::string> urls;
    if (StoreStatus s = listSubscriptions(store, &urls); !s) return failure(s.text());
    for (const std::string& url : urls) std::printf("%s\n", url.c_str());
  } else {
    std::vector<SubscriptionUpdate> updates;
    if (StoreStatus s = updateAllSubscriptions(store, FetchOptions{}, {}, StopToken(), &updates); !s) {
      return failure(s.text());
    }
    for (const SubscriptionUpdate& u : updates) {
      if (u.fetchError != FetchError::None) {
        std::printf("%s\terror\t%s\n", u.url.c_str(), utf8FromGbk(u.status.text()).c_str());
        exitCode = 2;
        continue;
      }
      std::printf("%s\tnew %lld\tpresent %lld\tfailed %lld\n", u.url.c_str(), u.added, u.present, u.failed);
      if (!u.status) {
        std::fprintf(stderr, "tivora-cli subscribe: %s\n", utf8FromGbk(u.status.text()).c_str());
        exitCode = 2;
      }
    }
  }
  if (!store.Close()) return failure(store.LastErrorText());
  return std::fflush(stdout) == 0 ? exitCode : 2;
}

}  // namespace tivora::cli
