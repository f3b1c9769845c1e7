// `tivora-cli subscribe add|list|remove|update FILE.mdb [URL]`: the
// subscriptions kept beside the store. `update` fetches each and adds the
// sources whose stream the store does not hold yet, leaving out those the
// user deleted (unless --readd-deleted), printing per subscription
// "URL TAB new N TAB present M TAB failed K TAB deleted D TAB renamed R"
// (or "URL TAB error TAB message"); it goes on past a failing subscription
// and exits 2 when any failed.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "import/subscriptions.h"
#include "store/db_connection.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {
namespace {

// Runs the four subscription actions on one store file. addSubscribeCommand makes a subcommand
// from each table row and gives it a SubscribeArgs with the action's name already set; all of them
// end in runSubscribe, which opens the store, branches on that name and closes the store again. An
// error of the action as a whole ends the run at once, while a failing subscription in an update
// only turns the exit code to 2.
constexpr const char* kUsage =
    "usage: tivora-cli subscribe add FILE.mdb URL\n"
    "       tivora-cli subscribe remove FILE.mdb URL\n"
    "       tivora-cli subscribe list FILE.mdb\n"
    "       tivora-cli subscribe update FILE.mdb [--readd-deleted] [--fetch-deadline SECONDS]\n";

// One object per subcommand. The url stays empty for list and update, and the last two fields are
// read by update alone.
struct SubscribeArgs {
  std::string action;
  std::string storePath;
  std::string url;
  long fetchDeadline = 0;  // 0: the default
  bool readdDeleted = false;
};

// Takes GBK, the encoding of the store's texts, and returns the exit code so that callers can
// report and leave in one statement.
int failure(const std::string& gbkText) {
  std::fprintf(stderr, "tivora-cli subscribe: %s\n", utf8FromGbk(gbkText).c_str());
  return 2;
}

int runSubscribe(const SubscribeArgs& parsed) {
  DbConnection store;
  // Listing only reads: a store in a read-only folder lists too.
  const AccessMode mode = parsed.action == "list" ? AccessMode::Read : AccessMode::ReadWrite;
  if (!store.OpenAccessFile(parsed.storePath, {}, mode)) return failure(store.LastErrorText());
  int exitCode = 0;
  if (parsed.action == "add") {
    bool added = false;
    if (StoreStatus s = addSubscription(store, parsed.url, &added); !s) return failure(s.text());
    std::printf("%s %s\n", added ? "added" : "already subscribed", parsed.url.c_str());
  } else if (parsed.action == "remove") {
    bool removed = false;
    if (StoreStatus s = removeSubscription(store, parsed.url, &removed); !s) return failure(s.text());
    // The message is turned into GBK because failure converts it back. Removing an unknown URL is
    // an error, while adding a known one is not.
    if (!removed) return failure(gbkFromUtf8("没有这个订阅：" + parsed.url));
    std::printf("removed %s\n", parsed.url.c_str());
  } else if (parsed.action == "list") {
    std::vector<std::string> urls;
    if (StoreStatus s = listSubscriptions(store, &urls); !s) return failure(s.text());
    for (const std::string& url : urls) std::printf("%s\n", url.c_str());
  } else {
    // Reached for update, the one name left of the four in the table below.
    std::vector<SubscriptionUpdate> updates;
    FetchOptions options;
    // A deadline of 0 leaves the default in FetchOptions untouched.
    if (parsed.fetchDeadline > 0) options.deadlineSeconds = parsed.fetchDeadline;
    SubscriptionUpdateChoice choice;
    choice.readdDeleted = parsed.readdDeleted;
    // This status is for the update as a whole; what went wrong with a single list is in its own
    // entry of updates.
    if (StoreStatus s = updateAllSubscriptions(store, options, {}, StopToken(), &updates, choice); !s) {
      return failure(s.text());
    }
    for (const SubscriptionUpdate& u : updates) {
      if (u.fetchError != FetchError::None) {
        std::printf("%s\terror\t%s\n", u.url.c_str(), utf8FromGbk(u.status.text()).c_str());
        // Later successes do not set this back: if the second of three lists cannot be fetched,
        // all three lines are printed and the exit code is 2.
        exitCode = 2;
        continue;
      }
      std::printf("%s\tnew %lld\tpresent %lld\tfailed %lld\tdeleted %lld\trenamed %lld\n", u.url.c_str(), u.added,
                  u.present, u.failed, u.deleted, u.renamed);
      // Goes to stderr so that stdout keeps its one line per subscription. An empty list is worth
      // a notice but does not change the exit code.
      if (u.read == 0) std::fprintf(stderr, "tivora-cli subscribe: no sources read from %s\n", u.url.c_str());
      // The list was fetched but the work on it reported an error, so its counts are printed and
      // the exit code still becomes 2.
      if (!u.status) {
        std::fprintf(stderr, "tivora-cli subscribe: %s\n", utf8FromGbk(u.status.text()).c_str());
        exitCode = 2;
      }
    }
  }
  if (!store.Close()) return failure(store.LastErrorText());
  // Output is buffered, so a write error such as a full disk may show only at this flush.
  return std::fflush(stdout) == 0 ? exitCode : 2;
}

}  // namespace

void addSubscribeCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "subscribe",
                                 "the lists followed beside the store; update adds the sources whose stream the store "
                                 "does not hold yet (not those deleted) and prints URL TAB new N TAB present M TAB failed K "
                                 "TAB deleted D TAB renamed R per subscription",
                                 kUsage);
  command->require_subcommand(1);
  struct Action {
    const char* name;
    const char* description;
    bool needsUrl;
  };
  // needsUrl decides both the usage text and whether a URL is required, so the two cannot drift
  // apart.
  for (const Action& a : {Action{"add", "follow the list at URL", true},
                          Action{"list", "the lists followed, one URL per line", false},
                          Action{"remove", "stop following the list at URL", true},
                          Action{"update", "fetch each list and add the sources the store lacks, not those deleted", false}}) {
    const bool update = std::string(a.name) == "update";
    const std::string usage = std::string("usage: tivora-cli subscribe ") + a.name + " FILE.mdb" +
                              (a.needsUrl ? " URL" : "") + (update ? " [--readd-deleted] [--fetch-deadline SECONDS]" : "") + "\n";
    CLI::App* action = addCommand(*command, a.name, a.description, usage);
    // Made anew in each round; one shared object would leave every subcommand with the last
    // action's name.
    auto args = std::make_shared<SubscribeArgs>();
    args->action = a.name;
    action->add_option("FILE", args->storePath, "the store (.mdb)")->required();
    if (a.needsUrl) action->add_option("URL", args->url, "the list's address")->required();
    if (update) {
      // The option keeps a plain pointer into args, which the action's copy of the shared pointer
      // keeps alive until parsing.
      addFetchDeadlineOption(action, &args->fetchDeadline);
      action->add_flag("--readd-deleted", args->readdDeleted,
                       "add the sources the user deleted again (they are left out otherwise)");
    }
    setAction(action, [args] { return runSubscribe(*args); });
  }
}

}  // namespace tivora::cli
