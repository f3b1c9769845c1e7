// The companion's command lines: --help for every command and subcommand,
// and the usage errors of a bad command line, run on the real tivora-cli.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace tivora {
namespace {

using testsupport::runCommand;

// Builds the trace label for one row, each argument followed by a blank, so {"db", "dump"} reads
// "db dump ". A row without arguments gives an empty label.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

// Puts the program's path in front of the arguments, since the first element is what gets started.
// The tables below therefore hold only what a user would type after the program name.
testsupport::CommandResult cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TIVORA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

// Asked-for help is a normal result: exit code 0, text on stdout and nothing on stderr. The rows
// cover "--help", "-h" and "help" at the top, "help" below db, and "--help" after an operand,
// where "db compact x.mdb --help" must print help instead of compacting x.mdb.
TEST(CliOptions, HelpOfEachCommandNamesItsOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"--help"}, {"sources FILE [--encoding ANSI|UTF-8|Unicode]", "export", "import", "check", "serve", "subscribe", "db"}},
      {{"-h"}, {"sources", "db"}},
      {{"help"}, {"sources", "db"}},
      {{"db", "help"}, {"dump", "exec"}},
      {{"sources", "--help"}, {"--encoding", "FILE"}},
      {{"export", "--help"}, {"--format", "--select", "--separator", "--suffix", "OUT"}},
      {{"import", "--help"}, {"--encoding", "LIST", "KVB"}},
      {{"check", "--help"}, {"--select", "--wait-ms", "--size", "--delay", "--jobs", "--per-host", "--timing"}},
      {{"serve", "--help"}, {"--listen"}},
      {{"subscribe", "--help"}, {"add", "list", "remove", "update"}},
      {{"subscribe", "add", "--help"}, {"FILE", "URL"}},
      {{"subscribe", "update", "--help"}, {"FILE"}},
      {{"db", "--help"}, {"tables", "dump", "create", "append", "check", "exec", "compact"}},
      {{"db", "dump", "--help"}, {"FILE", "TABLE"}},
      {{"db", "exec", "--help"}, {"STATEMENT", "VALUE"}},
      {{"db", "append", "--help"}, {"FILE"}},
      {{"db", "compact", "x.mdb", "--help"}, {"compact FILE"}},
  };
  for (const auto& c : cases) {
    // Names the failing command line in the report; without it a failure inside the loop would not
    // tell which row it came from.
    SCOPED_TRACE(joined(c.args));
    const auto r = cli(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each word only has to occur somewhere in the text, so wording and order of the help may
    // change freely as long as these names stay.
    for (const std::string& word : c.mentions) EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
  }
}

// Each row breaks one rule: something required is missing, or a word, option or value is not
// accepted. Among the values, "65" for --jobs and "0" for --per-host are numbers that are refused,
// while "many" and "0x10" are refused as no plain decimal numbers.
TEST(CliOptions, BadCommandLinesExitWithTwoAndSayWhatIsWrong) {
  // No file is opened: the command line is refused first.
  const struct {
    std::vector<std::string> args;
    std::string prefix;  // the command the message names
    std::string names;   // the problem it names
  } cases[] = {
      {{}, "tivora-cli:", "subcommand"},
      {{"frobnicate"}, "tivora-cli:", "frobnicate"},
      {{"sources"}, "tivora-cli sources:", "FILE"},
      {{"sources", "a.txt", "--encoding", "latin1"}, "tivora-cli sources:", "latin1"},
      {{"sources", "a.txt", "--encoding"}, "tivora-cli sources:", "--encoding"},
      {{"export", "a.mdb", "out"}, "tivora-cli export:", "--format"},
      {{"export", "a.mdb", "out", "--format", "csv"}, "tivora-cli export:", "csv"},
      {{"export", "a.mdb", "out", "--format", "txt", "--colour"}, "tivora-cli export:", "--colour"},
      {{"import", "a.mdb"}, "tivora-cli import:", "LIST"},
      {{"check", "a.mdb", "--jobs", "many"}, "tivora-cli check:", "--jobs"},
      {{"check", "a.mdb", "--jobs", "65"}, "tivora-cli check:", "--jobs"},
      {{"check", "a.mdb", "--jobs"}, "tivora-cli check:", "--jobs"},
      {{"check", "a.mdb", "--per-host", "0"}, "tivora-cli check:", "--per-host"},
      {{"check", "a.mdb", "--wait-ms", "0x10"}, "tivora-cli check:", "--wait-ms"},
      {{"check", "a.mdb", "--select", "some"}, "tivora-cli check:", "some"},
      {{"serve", "a.mdb", "--listen", "nowhere"}, "tivora-cli serve:", "--listen"},
      {{"subscribe"}, "tivora-cli subscribe:", "subcommand"},
      {{"subscribe", "add", "a.mdb"}, "tivora-cli subscribe add:", "URL"},
      {{"subscribe", "list", "a.mdb", "extra"}, "tivora-cli subscribe list:", "extra"},
      {{"db"}, "tivora-cli db:", "subcommand"},
      {{"db", "frobnicate", "a.mdb"}, "tivora-cli db:", "frobnicate"},
      {{"db", "dump"}, "tivora-cli db dump:", "FILE"},
      {{"db", "exec", "a.mdb"}, "tivora-cli db exec:", "STATEMENT"},
      {{"db", "tables", "a.mdb", "b.mdb"}, "tivora-cli db tables:", "b.mdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const auto r = cli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    // Complaints belong on stderr alone, so a script that reads stdout never takes an error for
    // data.
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can only match at the very start, so this is a "begins
    // with" test. A message from "tivora-cli:" fails a row that expects "tivora-cli check:", which
    // pins the level that refused the line.
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tivora-cli"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tivora
