// A `tivora-cli db append` killed in the middle of a long append leaves a
// file that opens, checks and reads, with every row it reported intact.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "tests/jet_write/source_table_fixture.h"
#include "tests/support/jet_readers.h"
#include "tests/support/run_command.h"

namespace tivora::jet::testing {
namespace {

// Input line `i` and the row it must become (the CLI stores every given
// field as text; a missing info field stays NULL).
std::string lineFor(int i) {
  const SourceRow r = sampleRow(i);
  std::string line = r.name.value_or("") + "\t" + r.address.value_or("") + "\t" + r.time.value_or("");
  if (r.info) line += "\t" + *r.info;
  return line + "\n";
}
std::vector<Field> rowFor(int i) {
  const SourceRow r = sampleRow(i);
  return {std::to_string(i + 1), r.name.value_or(""), r.address.value_or(""), r.time.value_or(""), r.info};
}

struct KillOutcome {
  std::vector<long long> printed;
};

// Starts `db append`, feeds it lines without end, and kills it with SIGKILL
// `delayMs` after it has reported `threshold` IDs.
KillOutcome appendAndKill(const std::string& path, std::size_t threshold, int delayMs) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(TIVORA_CLI, TIVORA_CLI, "db", "append", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::thread feeder([fd = in[1]] {
    for (int i = 0;; ++i) {
      const std::string line = lineFor(i);
      if (write(fd, line.data(), line.size()) != ssize_t(line.size())) break;
    }
    close(fd);
  });

  KillOutcome outcome;
  FILE* ids = fdopen(out[0], "r");
  long long id = 0;
  while (outcome.printed.size() < threshold && std::fscanf(ids, "%lld", &id) == 1) outcome.printed.push_back(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the append ended before it was killed";
  // IDs printed before the kill are committed too.
  while (std::fscanf(ids, "%lld", &id) == 1) outcome.printed.push_back(id);
  std::fclose(ids);
  feeder.join();
  return outcome;
}

TEST(KillDuringAppend, FileOpensChecksAndReadsWithEveryReportedRow) {
  std::signal(SIGPIPE, SIG_IGN);
  const struct {
    std::size_t threshold;
    int delayMs;
  } rounds[] = {{1000, 0}, {2000, 7}, {3000, 23}};
  for (const auto& round : rounds) {
    SCOPED_TRACE("killed after " + std::to_string(round.threshold) + " IDs");
    const std::string path = tempPath("killed_" + std::to_string(round.threshold) + ".mdb");
    ASSERT_TRUE(writeStoreTemplate(path).isOk());
    const KillOutcome outcome = appendAndKill(path, round.threshold, round.delayMs);
    ASSERT_GE(outcome.printed.size(), round.threshold);
    for (std::size_t i = 0; i < outcome.printed.size(); ++i) ASSERT_EQ(outcome.printed[i], static_cast<long long>(i + 1));

    // Opens and reads: every reported row, each exactly as fed; rows of the
    // batch that was cut short may be there too, but whole.
    std::unique_ptr<Database> db;
    Status s = Database::open(path, OpenMode::ReadOnly, &db);
    ASSERT_TRUE(s.isOk()) << s.toString();
    std::unique_ptr<Table> t;
    ASSERT_TRUE(db->openTable(kSourceTableName, &t).isOk());
    std::map<long long, std::vector<Field>> seen;
    s = t->scan([&](const Row& r) {
      std::vector<Field> row;
      for (const Value& v : r.values) {
        if (isNull(v)) {
          row.push_back(std::nullopt);
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
          row.push_back(std::to_string(*n));
        } else {
          row.push_back(utf8FromUtf16(std::get<std::u16string>(v)));
        }
      }
      const long long id = std::stoll(*row[0]);
      EXPECT_TRUE(seen.emplace(id, std::move(row)).second) << "ID " << id << " twice";
      return true;
    });
    ASSERT_TRUE(s.isOk()) << s.toString();
    for (long long id : outcome.printed) EXPECT_TRUE(seen.count(id)) << "reported row " << id << " lost";
    for (const auto& [id, row] : seen) EXPECT_EQ(row, rowFor(int(id - 1))) << "ID " << id;

    // The check passes, or finds only the cut-short batch: rows not yet
    // counted or indexed, long values not yet in their column's map.
    IntegrityReport report;
    ASSERT_TRUE(checkIntegrity(*db, &report).isOk());
    for (const IntegrityFault& f : report.faults) {
      EXPECT_TRUE(f.kind == FaultKind::RowCount || f.kind == FaultKind::Index || f.kind == FaultKind::LongValue ||
                    f.kind == FaultKind::MovedRow)
          << f.toString();
    }
    if (seen.size() == outcome.printed.size()) {
      EXPECT_TRUE(report.ok()) << "no rows beyond the last commit, yet faults";
    }

    // The independent readers see the same rows.
    std::string error;
    testsupport::ReaderTable exported;
    ASSERT_TRUE(testsupport::mdbExport(path, "电视直播源", &exported, &error)) << error;
    EXPECT_EQ(exported.rows.size(), seen.size());
    std::vector<testsupport::ReaderTable> dumped;
    ASSERT_TRUE(testsupport::mdbReaderDump(path, false, &dumped, &error)) << error;
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].rows.size(), seen.size());

    // And the file takes new rows, numbered after every row it holds.
    db.reset();
    auto r = testsupport::runCommand({TIVORA_CLI, "db", "append", path}, lineFor(7));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(std::stoll(r.out), seen.rbegin()->first);
  }
}

}  // namespace
}  // namespace tivora::jet::testing
