// Readers of a store in a read-only folder: the served list, the export,
// the subscriptions' list and the history read the Jet file and the sidecar
// without writing either, and keep every group whatever state the sidecar
// was left in. A sidecar that cannot be read fails the served answer rather
// than giving a list without its groups.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/file_places.h"
#include "common/gbk.h"
#include "export/list_server.h"
#include "import/subscriptions.h"
#include "import/url_fetch.h"
#include "store/db_connection.h"
#include "store/sidecar/check_history_log.h"
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/past_checks.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

namespace fs = std::filesystem;

// A mount namespace of this process's own (the companion it starts
// inherits it). Without the right to mount here, a user namespace of its
// own gives that right over the mounts of the new namespace. Needs a
// process of one thread.
bool enterOwnMountNamespace() {
  const auto makePrivate = [] { return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; };
  if (::unshare(CLONE_NEWNS) == 0) return makePrivate();
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " + uid + " 1";
  std::ofstream("/proc/self/gid_map") << "0 " + gid + " 1";
  return makePrivate();
}

// A folder seen read-only at another path: a bind mount remounted
// read-only (the tests run as root, whom file modes do not stop; a
// read-only mount does). Made in a mount namespace of the test's own when
// the process can have one, so nothing stays mounted after it.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& folder) {
    static const bool ownNamespace = enterOwnMountNamespace();
    (void)ownNamespace;
    if (::mount(folder.c_str(), view_.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("mount --bind: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, view_.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error_ = std::string("mount -o remount,bind,ro: ") + std::strerror(errno);
    }
  }
  ~ReadOnlyView() {
    if (mounted_) ::umount2(view_.path().c_str(), MNT_DETACH);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  // Empty when the view is read-only; else why it could not be made.
  const std::string& error() const { return error_; }
  std::string file(const std::string& name) const { return view_.file(name); }

 private:
  test::TempDir view_;  // the mount point, removed after the mount is gone
  bool mounted_ = false;
  std::string error_;
};

#define SKIP_WITHOUT_VIEW(view)                                                                      \
  if (!(view).error().empty()) {                                                                     \
    GTEST_SKIP() << "a read-only folder cannot be made here (" << (view).error()                     \
                 << "); these tests need mount(2): root, or CAP_SYS_ADMIN in a user namespace";      \
  }

const std::vector<nettest::StoredRow> kRows = {
    {"CCTV-1", "http://a/1", "有效", "央视"},
    {"凤凰", "rtmp://b/2", "有效", ""},
    {"湖南", "http://c/3", "失效", "卫视"},
};
constexpr const char* kStoreName = "节目源.mdb";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

testsupport::CommandResult cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TIVORA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runCommand(argv);
}

bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A store with groups, two checks of ID 1 and one subscription.
void makeStore(const std::string& folder) {
  const std::string path = folder + "/" + kStoreName;
  ASSERT_TRUE(nettest::makeServedStore(path, kRows));
  CheckHistoryLog log(sidecarPathFor(path));
  ASSERT_TRUE(testsupport::appendPastChecks(log, {{1, "http://a/1", CheckOutcome::Valid}}));
  DbConnection store;
  ASSERT_TRUE(store.OpenAccessFile(path));
  bool added = false;
  ASSERT_TRUE(addSubscription(store, "http://127.0.0.1:1/list.txt", &added));
  ASSERT_TRUE(store.Close());
}

// What the readers should find: the groups (one of them perhaps only in
// the sidecar's write-ahead log) and the subscriptions.
struct Expected {
  std::string secondGroup = "卫视";
  std::string subscriptions = "http://127.0.0.1:1/list.txt\n";
  bool history = true;
};

void expectReadersKeepEverything(const std::string& store, const Expected& expected, const std::string& outFolder) {
  // The served list, over HTTP, as `tivora-cli serve` serves it.
  ListServerOptions options;
  options.port = 0;
  ListServer server;
  ASSERT_TRUE(server.start(options, rowsOfStoreFile(store)));
  const FetchResult served =
      fetchUrl("http://127.0.0.1:" + std::to_string(server.port()) + "/live.m3u?all=1", {}, {}, StopToken());
  server.stop();
  ASSERT_TRUE(served.ok()) << utf8FromGbk(served.message);
  const std::string groups = "#EXTINF:-1 group-title=\"央视\",CCTV-1\nhttp://a/1\n#EXTINF:-1,凤凰\nrtmp://b/2\n"
                             "#EXTINF:-1 group-title=\"" + expected.secondGroup + "\",湖南\nhttp://c/3\n";
  EXPECT_NE(served.bytes.find(groups), std::string::npos) << served.bytes;

  const auto exported = cli({"export", store, outFolder + "/out", "--format", "m3u"});
  EXPECT_EQ(exported.exitCode, 0) << exported.err;
  EXPECT_EQ(exported.err, "");
  EXPECT_NE(slurp(outFolder + "/out.m3u").find(groups), std::string::npos) << slurp(outFolder + "/out.m3u");

  const auto listed = cli({"subscribe", "list", store});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, expected.subscriptions);

  const auto history = cli({"history", store, "--id", "1"});
  EXPECT_EQ(history.exitCode, 0) << history.err;
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), expected.history ? 2 : 0) << history.out;
}

class ReadOnlyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private copies a reader makes go here, and must be gone after.
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(scratch_.path())) << "a reader's private copy was left behind";
  }
  test::TempDir scratch_, out_;
};

// Closed cleanly: the sidecar alone, which no -shm can be made beside.
TEST_F(ReadOnlyStore, ASidecarLeftClosedIsReadAsItStands) {
  test::TempDir folder;
  makeStore(folder.path());
  ASSERT_FALSE(fs::exists(sidecarPathFor(folder.file(kStoreName)) + "-wal"));
  ReadOnlyView view(folder.path());
  SKIP_WITHOUT_VIEW(view);
  expectReadersKeepEverything(view.file(kStoreName), Expected(), out_.path());
}

// A program has the sidecar open for writing (through the writable path)
// and its latest change is still in the log: readers share its -shm.
TEST_F(ReadOnlyStore, ASidecarOpenForWritingElsewhereIsReadWithItsLatestChange) {
  test::TempDir folder;
  makeStore(folder.path());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(sidecarPathFor(folder.file(kStoreName)).c_str(), &writer), SQLITE_OK);
  ASSERT_TRUE(run(writer, "PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(run(writer, "UPDATE source_extras SET grp = CAST(X'D0C2D7E9' AS BLOB) WHERE id = 3"));  // 新组
  ReadOnlyView view(folder.path());
  Expected expected;
  expected.secondGroup = "新组";
  if (view.error().empty()) expectReadersKeepEverything(view.file(kStoreName), expected, out_.path());
  sqlite3_close(writer);
  SKIP_WITHOUT_VIEW(view);
}

// Copied while in use, without its -shm: the log's pages are applied in a
// private copy, since none can be made beside it.
TEST_F(ReadOnlyStore, ALogLeftWithoutItsSharedMemoryIsApplied) {
  test::TempDir folder, copied;
  makeStore(folder.path());
  const std::string sidecar = sidecarPathFor(folder.file(kStoreName));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(sidecar.c_str(), &writer), SQLITE_OK);
  ASSERT_TRUE(run(writer, "PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(run(writer, "UPDATE source_extras SET grp = CAST(X'D0C2D7E9' AS BLOB) WHERE id = 3"));
  ASSERT_TRUE(fs::file_size(sidecar + "-wal") > 0);
  const std::string to = sidecarPathFor(copied.file(kStoreName));
  fs::copy_file(folder.file(kStoreName), copied.file(kStoreName));
  fs::copy_file(sidecar, to);
  fs::copy_file(sidecar + "-wal", to + "-wal");
  sqlite3_close(writer);
  ReadOnlyView view(copied.path());
  SKIP_WITHOUT_VIEW(view);
  Expected expected;
  expected.secondGroup = "新组";
  expectReadersKeepEverything(view.file(kStoreName), expected, out_.path());
}

// A sidecar of the first layout (groups only) is read from a copy brought
// up to date; the file itself stays as it was.
TEST_F(ReadOnlyStore, ASidecarOfAnOlderLayoutIsReadFromAnUpdatedCopy) {
  test::TempDir folder;
  makeStore(folder.path());
  const std::string sidecar = sidecarPathFor(folder.file(kStoreName));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sidecar.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(run(db, "DROP TABLE subscriptions; DROP TABLE history; DROP TABLE recent_checks; PRAGMA user_version=1"));
    sqlite3_close(db);
  }
  const std::string before = slurp(sidecar);
  ReadOnlyView view(folder.path());
  SKIP_WITHOUT_VIEW(view);
  Expected expected;
  expected.subscriptions = "";
  expected.history = false;
  expectReadersKeepEverything(view.file(kStoreName), expected, out_.path());
  EXPECT_TRUE(slurp(sidecar) == before);
}

// A sidecar that cannot be read: the served answer says so (503 with the
// reason) instead of a list without groups, from the store file and from
// the program's own connection alike; `tivora-cli serve` says so at once.
TEST_F(ReadOnlyStore, ASidecarThatCannotBeReadFailsTheServedAnswer) {
  test::TempDir folder;
  makeStore(folder.path());
  const std::string sidecar = sidecarPathFor(folder.file(kStoreName));
  fs::remove(sidecar);
  std::ofstream(sidecar, std::ios::binary) << std::string(4096, 'x');
  ReadOnlyView view(folder.path());
  SKIP_WITHOUT_VIEW(view);

  DbConnection own;
  ASSERT_TRUE(own.OpenAccessFile(folder.file(kStoreName)));
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "store file" : "own connection");
    ListServerOptions options;
    options.port = 0;
    ListServer server;
    ASSERT_TRUE(server.start(options, fromFile ? rowsOfStoreFile(view.file(kStoreName)) : rowsOfConnection(own)));
    const std::string answer =
        nettest::rawExchange(server.port(), "GET /live.m3u HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    server.stop();
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_NE(answer.find("分组数据文件"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("#EXTM3U"), std::string::npos) << answer;
  }
  ASSERT_TRUE(own.Close());

  const auto serve = cli({"serve", view.file(kStoreName), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(serve.exitCode, 2);
  EXPECT_NE(serve.err.find("分组数据文件"), std::string::npos) << serve.err;
}

}  // namespace
}  // namespace tivora
