// `tivora-cli db exec FILE STATEMENT [VALUE...]`: runs one statement the way
// the program does. Queries and the deletes the program runs through a
// record set go through RecordCursor::Open; the other statements through
// DbConnection::Execute. VALUEs are bound to the "?" in order. A query prints
// its rows as `db dump` does (one JSON object per line, keys the column
// names, values strings or null); any other statement prints the number of
// records it changed. After a delete the sidecar is kept in step with the
// table (sidecarKeepTableRows). On failure: the error text on stderr, exit
// status 2.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "common/json_string.h"
#include "store/db_connection.h"
#include "store/record_cursor.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

namespace {

// The leading word of a statement, upper-cased.
std::string firstWord(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  std::string w;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z')))
    w.push_back(static_cast<char>(s[i] >= 'a' ? s[i] - 32 : s[i])), ++i;
  return w;
}

// "delete *" empties the table through Execute; the program's other deletes
// run through a record set.
bool deletesAll(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t\r\n");
  i = s.find_first_not_of(" \t\r\n", i + 6);
  return i != std::string::npos && s[i] == '*';
}

int fail(const std::string& gbkMessage) {
  std::fprintf(stderr, "tivora-cli db exec: %s\n", utf8FromGbk(gbkMessage).c_str());
  return 2;
}


int dbExec(const std::vector<std::string>& args) {
  DbConnection connection;
  if (!connection.OpenAccessFile(args[0])) return fail(connection.LastErrorText());
  const std::string statement = gbkFromUtf8(args[1]);
  std::vector<std::string> values;
  for (std::size_t i = 2; i < args.size(); ++i) values.push_back(gbkFromUtf8(args[i]));

  const std::string word = firstWord(statement);
  long long affected = 0;
  if (word == "SELECT" || (word == "DELETE" && !deletesAll(statement))) {
    RecordCursor rs;
    const bool open = rs.Open(statement, connection, true, values, &affected);
    if (!rs.LastErrorText().empty()) return fail(rs.LastErrorText());
    if (open) {
      std::vector<std::string> keys;
      for (int i = 0; i < rs.FieldCount(); ++i) {
        std::string k;
        appendJsonString(k, utf8FromGbk(rs.FieldName(i)));
        k.push_back(':');
        keys.push_back(std::move(k));
      }
      std::string line;
      for (bool more = rs.RecordCount() > 0; more && !rs.AtEnd(); more = rs.MoveNext()) {
        line.assign(1, '{');
        for (int i = 0; i < rs.FieldCount(); ++i) {
          if (i) line.push_back(',');
          line += keys[static_cast<std::size_t>(i)];
          const FieldValue v = rs.GetField(rs.FieldName(i));
          if (v.isEmpty()) line += "null";
          else appendJsonString(line, utf8FromGbk(v.asText()));
        }
        line += "}\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
      }
      rs.Close();
    } else {
      rs.Update();
      rs.Close();
      std::printf("%lld\n", affected);
    }
  } else {
    if (!connection.Execute(statement, values, &affected)) return fail(connection.LastErrorText());
    std::printf("%lld\n", affected);
  }
  // What the sidecar keeps for the deleted records goes with them, and a
  // subscription remembers its deleted sources, as after the program's deletes.
  if (word == "DELETE") {
    if (const StoreStatus s = sidecarKeepTableRows(connection); !s) {
      // The table's change stands; the sidecar's trouble is a warning.
      std::fprintf(stderr, "tivora-cli db exec: %s\n", utf8FromGbk(s.text()).c_str());
    }
  }
  if (!connection.Close()) return fail(connection.LastErrorText());
  return 0;
}

}  // namespace

void addDbExecCommand(CLI::App& db) {
  CLI::App* command = addCommand(db, "exec", R"(run one statement as the program does, VALUEs bound to "?")", "usage: tivora-cli db exec FILE STATEMENT [VALUE...]\n");
  auto args = std::make_shared<std::vector<std::string>>(2);
  command->add_option("FILE", (*args)[0], "the store")->required();
  command->add_option("STATEMENT", (*args)[1], "the statement, as the program writes it")->required();
  auto values = std::make_shared<std::vector<std::string>>();
  command->add_option("VALUE", *values, R"(bound to the "?" in order (after -- when one starts with -))");
  setAction(command, [args, values] {
    std::vector<std::string> given = *args;
    given.insert(given.end(), values->begin(), values->end());
    return dbExec(given);
  });
}

}  // namespace tivora::cli
