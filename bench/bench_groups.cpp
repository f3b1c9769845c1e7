// Prints figures for lists with groups and joined addresses.
//   bench_groups [WORK_DIR, "" for a temporary one]
// Goals: importing a 100,000-line list with group lines and "#"-joined
// addresses (the rows plus their groups in the sidecar) within 1.3x the
// import of the same sources as plain lines; the text export of those rows
// with their groups within 1.3x the export without groups.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_import_sink.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "export/text_export.h"
#include "import/import_run.h"
#include "store/db_connection.h"
#include "store/source_store.h"
#include "timed_run.h"

using namespace tivora;
using bench::seconds;
namespace fs = std::filesystem;

namespace {

constexpr int kLines = 100000;
constexpr int kLinesPerGroup = 100;  // a group line, then 99 source lines

std::string address(int i, int k) {
  return "http://stream" + std::to_string((i + k) % 97) + ".example.cn/live/" + std::to_string(i) + "-" +
         std::to_string(k) + ".m3u8?token=abcdef0123456789";
}

// The grouped list (kLines lines; every other source line joins two
// addresses, the first with a line label) and the same sources as plain
// lines, in the same order.
void makeLists(std::string* grouped, std::string* plain, long long* sources) {
  const std::string label = gbkFromUtf8("$线路1");
  *sources = 0;
  for (int line = 0; line < kLines; ++line) {
    if (line % kLinesPerGroup == 0) {
      *grouped += gbkFromUtf8("分组") + std::to_string(line / kLinesPerGroup) + ",#genre#\r\n";
      continue;
    }
    const std::string name = gbkFromUtf8("频道") + std::to_string(line);
    if (line % 2 == 0) {
      *grouped += name + "," + address(line, 0) + label + "#" + address(line, 1) + "\r\n";
      *plain += name + "," + address(line, 0) + label + "\r\n" + name + "," + address(line, 1) + "\r\n";
      *sources += 2;
    } else {
      *grouped += name + "," + address(line, 0) + "\r\n";
      *plain += name + "," + address(line, 0) + "\r\n";
      *sources += 1;
    }
  }
}

// One import into a fresh store at `path`; its time, or a negative number on failure.
double importOnce(const std::string& path, const std::string& text, long long sources) {
  fs::remove(path);
  fs::remove(sidecarPathFor(path));
  writeStoreTemplate(path);
  DbConnection store;
  store.OpenAccessFile(path);
  bench::BenchImportSink sink;
  ImportOutcome outcome;
  const double t = seconds([&] { outcome = runTextImport(store, text, sink); });
  store.Close();
  if (!outcome.status || !outcome.extras || outcome.imported != sources) return -1;
  return t;
}

double exportOnce(const std::string& store, const std::string& out) {
  DbConnection c;
  c.OpenAccessFile(store);
  StoreRowSource rows(c);
  ExportOutcome outcome;
  const double t = seconds([&] { outcome = runTextExport(rows, {ExportSelection::AllRows, {}}, out, ",", "txt", {}); });
  c.Close();
  return outcome.status ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1]) : fs::temp_directory_path() / "tivora-bench-groups";
  fs::create_directories(dir);
  std::string grouped, plain;
  long long sources = 0;
  makeLists(&grouped, &plain, &sources);
  const std::string groupedStore = (dir / "grouped.mdb").string();
  const std::string plainStore = (dir / "plain.mdb").string();

  // Best of three, alternating, so that neither side gets a warmer cache.
  double withGroups = 1e30, without = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double a = importOnce(plainStore, plain, sources);
    const double b = importOnce(groupedStore, grouped, sources);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "an import failed\n");
      return 1;
    }
    without = std::min(without, a);
    withGroups = std::min(withGroups, b);
  }
  std::printf("import: %d lines with groups and joins -> %lld sources %.3f s; the same sources as plain lines %.3f s; "
              "ratio %.2f (goal <= 1.3)\n",
              kLines, sources, withGroups, without, withGroups / without);

  double exportGroups = 1e30, exportPlain = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double a = exportOnce(plainStore, (dir / "plain-out").string());
    const double b = exportOnce(groupedStore, (dir / "grouped-out").string());
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "an export failed\n");
      return 1;
    }
    exportPlain = std::min(exportPlain, a);
    exportGroups = std::min(exportGroups, b);
  }
  std::printf("text export of %lld rows: with groups %.3f s, without %.3f s, ratio %.2f (goal <= 1.3)\n", sources,
              exportGroups, exportPlain, exportGroups / exportPlain);
  if (argc <= 1 || argv[1][0] == '\0') fs::remove_all(dir);
  return 0;
}
