// Where the store and pz.ini live: beside a program whose folder the user
// may write to, in the user's XDG folders otherwise; any folder name works.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_places.h"
#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "tests/support/run_command.h"

namespace tivora::testing {
namespace {

namespace fs = std::filesystem;

// The facts are filled in by hand rather than gathered from the machine. A writable program folder
// wins even over absolute XDG values. Without one, each path follows its own variable: /x/data
// gives /x/data/Tivora/节目源.mdb, and an empty value falls back to .local/share or .config under /h.
TEST(FilePlaces, TheRuleForEachSetOfFacts) {
  struct Case {
    bool writable;
    const char* dataHome;
    const char* configHome;
    const char* store;
    const char* settings;
  };
  const Case cases[] = {
      {true, "/x/data", "/x/config", "/opt/t/节目源.mdb", "/opt/t/pz.ini"},
      {false, "", "", "/h/.local/share/Tivora/节目源.mdb", "/h/.config/Tivora/pz.ini"},
      {false, "/x/data", "/x/config", "/x/data/Tivora/节目源.mdb", "/x/config/Tivora/pz.ini"},
      // A relative XDG value is not to be used.
      {false, "rel/data", "rel/config", "/h/.local/share/Tivora/节目源.mdb", "/h/.config/Tivora/pz.ini"},
  };
  for (const Case& c : cases) {
    PlaceFacts facts;
    facts.programDir = "/opt/t";
    facts.programDirWritable = c.writable;
    facts.home = "/h";
    facts.dataHome = c.dataHome;
    facts.configHome = c.configHome;
    const FilePlaces places = chooseFilePlaces(facts);
    EXPECT_EQ(places.storePath, c.store);
    EXPECT_EQ(places.settingsPath, c.settings);
    EXPECT_EQ(places.beside, c.writable);
  }
}

// Gives each test a fresh root under /tmp with a home folder in it. The program is started from a
// copy because the folder it lies in decides where its files go.
class ProgramCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tivora-places-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // mkdtemp makes the folder with mode 0700, and user 65534 could not pass through that to reach
    // the program or its home.
    fs::permissions(root_, fs::perms(0755));
    home_ = root_ / "home";
    fs::create_directory(home_);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have taken write permission from opt/bin, and without it the entries inside
    // cannot be removed. The error code also covers a test that never made this folder.
    fs::permissions(root_ / "opt" / "bin", fs::perms(0755), ec);
    fs::remove_all(root_, ec);
  }

  fs::path copyProgramTo(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path program = folder / "places_child";
    fs::copy_file(TIVORA_PLACES_CHILD, program);
    return program;
  }

  // Runs the copy with HOME in the test's folder and no XDG variables; as
  // another user than root when the test runs as root, since root may write
  // into any folder.
  std::vector<std::string> start(const fs::path& program, bool asOtherUser) {
    std::vector<std::string> argv;
    if (asOtherUser && ::geteuid() == 0) {
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const char* a : {"env", "-u", "XDG_DATA_HOME", "-u", "XDG_CONFIG_HOME"}) argv.push_back(a);
    argv.push_back("HOME=" + home_.string());
    argv.push_back(program.string());
    const testsupport::CommandResult run = testsupport::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    // "ready\n/a\n/b\n" gives three lines: the last newline moves `at` to the end of the output,
    // so no empty fourth line follows. Text without a final newline still counts as a line.
    while (at < run.out.size()) {
      const std::size_t end = run.out.find('\n', at);
      lines.push_back(run.out.substr(at, end - at));
      at = end == std::string::npos ? run.out.size() : end + 1;
    }
    if (lines.size() != 3 || lines[0] != "ready") ADD_FAILURE() << run.out << run.err;
    lines.resize(3);
    return lines;
  }

  fs::path root_, home_;
};

TEST_F(ProgramCopy, AnInstalledCopyKeepsItsFilesInTheUsersFoldersAndFindsThemAgain) {
  const fs::path bin = root_ / "opt" / "bin";
  const fs::path program = copyProgramTo(bin);
  if (::geteuid() == 0) {
    // Run by root, the child becomes user 65534, who needs to own home_ to write there and does
    // not own bin. Run by anyone else, the child is that same user, so bin has to lose its write
    // bits instead.
    ASSERT_EQ(::chown(home_.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(bin, fs::perms(0555));
  }
  const fs::path store = home_ / ".local/share/Tivora/节目源.mdb";
  const fs::path settings = home_ / ".config/Tivora/pz.ini";

  std::vector<std::string> first = start(program, true);
  EXPECT_EQ(first[1], store.string());
  EXPECT_EQ(first[2], settings.string());
  EXPECT_TRUE(fs::is_regular_file(store));
  EXPECT_TRUE(fs::is_regular_file(settings));
  struct stat st {};
  ASSERT_EQ(::stat(store.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid());  // made by the user who started it
  // Listing the whole folder also catches a file left behind by a trial write.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(bin)) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<fs::path>{"places_child"});

  // A row put in between is still there after the second start.
  {
    DbConnection connection;
    ASSERT_TRUE(connection.OpenAccessFile(store.string())) << utf8FromGbk(connection.LastErrorText());
    ASSERT_TRUE(SourceRepository(connection).appendBatch({{"kept", "http://127.0.0.1/kept", "t", ""}}));
    connection.Close();
  }
  // The second start must report ready and the same two paths, not fall back to other ones.
  EXPECT_EQ(start(program, true), first);
  DbConnection connection;
  ASSERT_TRUE(connection.OpenAccessFile(store.string()));
  std::vector<SourceRecord> records;
  ASSERT_TRUE(SourceRepository(connection).loadAll(&records));
  // One row, no more and no less: the second start neither replaced the store nor added to it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "kept");
}

TEST_F(ProgramCopy, AWritableFolderOfAnyNameKeepsTheFilesBesideTheProgram) {
  // GBK has neither the c cedilla nor Hangul.
  const fs::path folder = root_ / "françois-한국";
  const fs::path program = copyProgramTo(folder);
  // The user running the test made this folder, so no change of user is needed for it to be
  // writable.
  const std::vector<std::string> lines = start(program, false);
  EXPECT_EQ(lines[1], (folder / "节目源.mdb").string());
  EXPECT_EQ(lines[2], (folder / "pz.ini").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "节目源.mdb"));
  EXPECT_FALSE(fs::exists(home_ / ".local"));
  EXPECT_FALSE(fs::exists(home_ / ".config"));
}

}  // namespace
}  // namespace tivora::testing
