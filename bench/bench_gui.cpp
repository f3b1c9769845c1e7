// Prints figures for the program's window and list:
//   - start to window shown (settings, libvlc, grid, command bar, store);
//   - reload of a 100,000-row store into the grid and view, against reading
//     the same rows through the record layer alone (goal: within 2x);
//   - resident memory with the 100,000 rows loaded (goal: under 150 MB);
//   - the longest time the window leaves input waiting while a 100,000-row
//     .KVB file is imported (goal: 50 ms);
//   - the longest a verdict, an edit and a 1,000-row slice take to reach the
//     view (goal: 2 ms each), and deleting 50,000 ticked rows (goal: 2 s);
//   - the longest time the window leaves input waiting while 64 probes at
//     once check 3,000 ticked rows whose addresses refuse at once (verdicts,
//     marks, the progress text and the followed row all reach the window
//     from the run; goal 50 ms).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/commands.h"
#include "checker/check_state.h"
#include "settings/settings.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "import/import_commands.h"
#include "listview/list_loading.h"
#include "listview/row_editing.h"
#include "listview/source_grid_model.h"
#include "listview/source_grid.h"
#include "listview/source_grid_view.h"
#include "store/source_repository.h"
#include "store/record_cursor.h"
#include "store/source_store.h"
#include "tests/support/ui_gap_meter.h"

using namespace tivora;

namespace {

constexpr int kRows = 100000;
// Input waits at most as long as a timer firing every 2 ms goes unserved.
constexpr int kGapTickMs = 2;

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::filesystem::path makeFolder() {
  char pattern[] = "/tmp/tivora-bench-gui-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

ProgramFiles filesIn(const std::filesystem::path& dir) {
  ProgramFiles files;
  files.storePath = (dir / "节目源.mdb").string();
  files.settingsPath = (dir / "pz.ini").string();
  files.sidecarPath = sidecarPathFor(files.storePath);
  return files;
}

void fillStore(const std::string& path) {
  DbConnection connection;
  ensureStoreFile(path);
  if (!connection.OpenAccessFile(path)) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), utf8FromGbk(connection.LastErrorText()).c_str());
    std::exit(2);
  }
  RecordCursor cursor;
  cursor.Open(SourceRepository::tableName(), connection, false);
  cursor.MoveLast();
  const std::string name = SourceRepository::nameColumn(), address = SourceRepository::addressColumn(),
                    time = SourceRepository::timeColumn(), info = SourceRepository::verdictColumn();
  const std::string verdicts[] = {"", gbkFromUtf8("有效 120MS"), gbkFromUtf8("失效"), gbkFromUtf8("超时")};
  for (int i = 0; i < kRows; ++i) {
    cursor.AddNew();
    cursor.SetField(name, gbkFromUtf8("频道") + std::to_string(i));
    cursor.SetField(address, "http://live.example.com/channel/" + std::to_string(i) + "/index.m3u8");
    cursor.SetField(time, "2026-12-15 12:00:00");
    if (i % 4) cursor.SetField(info, verdicts[i % 4]);
  }
  cursor.Update();
  cursor.Close();
  connection.Close();
}

// The same reads reloadList makes, without the grid.
double readThroughRecordLayer(const std::string& path) {
  DbConnection connection;
  connection.OpenAccessFile(path);
  const auto t0 = std::chrono::steady_clock::now();
  RecordCursor cursor;
  cursor.Open("select * from " + SourceRepository::tableName() + " order by ID desc", connection, true);
  const long long n = cursor.RecordCount();
  cursor.MoveLast();
  const std::string name = SourceRepository::nameColumn(), address = SourceRepository::addressColumn(),
                    time = SourceRepository::timeColumn(), info = SourceRepository::verdictColumn();
  std::size_t bytes = 0;
  for (long long i = 0; i < n; ++i) {
    bytes += cursor.GetField(name).asText().size() + cursor.GetField(address).asText().size() +
             cursor.GetField(time).asText().size() + cursor.GetField(info).asText().size();
    bytes += static_cast<std::size_t>(cursor.GetField("ID").asInteger() & 1);
    cursor.MovePrevious();
  }
  cursor.Close();
  const double s = secondsSince(t0);
  if (bytes == 0) std::printf("(no rows read)\n");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("CACA_DRIVER", "null");
  const std::filesystem::path emptyFolder = makeFolder();
  const std::filesystem::path bigFolder = makeFolder();

  const auto start = std::chrono::steady_clock::now();
  auto context = std::make_unique<AppContext>();
  QApplication app(argc, argv);
  initialiseKit();
  {
    MainWindow window;
    onMainWindowCreated(window, filesIn(emptyFolder));
    QApplication::processEvents();
    std::printf("start to window shown:            %8.3f s  (goal < 0.3 s with the VLC plugin cache)\n",
                secondsSince(start));
    onMainWindowDestroying();
  }
  // The shutdown above closed the job runner: a new context for the rest.
  context.reset();
  context = std::make_unique<AppContext>();

  const ProgramFiles big = filesIn(bigFolder);
  // The reload below is measured on its own, so start-up leaves the grid empty.
  std::ofstream(big.settingsPath, std::ios::binary) << gbkFromUtf8("[界面设置]\n启动时载入列表=0\n");
  auto t0 = std::chrono::steady_clock::now();
  fillStore(big.storePath);
  std::printf("fill %d rows (setup):            %8.3f s\n", kRows, secondsSince(t0));

  const double read = readThroughRecordLayer(big.storePath);
  std::printf("record-layer read of %d rows:    %8.3f s\n", kRows, read);

  const long before = residentKb();
  {
    MainWindow window;
    onMainWindowCreated(window, big);
    QApplication::processEvents();
    t0 = std::chrono::steady_clock::now();
    reloadList();
    const double fill = secondsSince(t0);
    window.grid()->gridModel()->applyPendingChanges();
    QApplication::processEvents();
    const double reload = secondsSince(t0);
    std::printf("  of which filling the grid:      %8.3f s, the view catching up: %.3f s\n", fill, reload - fill);
    std::printf("reload of %d rows into the grid: %8.3f s  (%.2fx the read; goal <= 2x)\n", kRows, reload,
                reload / read);
    // A second reload (F5) finds the memory the first one mapped.
    t0 = std::chrono::steady_clock::now();
    reloadList();
    window.grid()->gridModel()->applyPendingChanges();
    QApplication::processEvents();
    const double again = secondsSince(t0);
    std::printf("reload again (F5):                %8.3f s  (%.2fx the read)\n", again, again / read);
    std::printf("grid rows shown:                  %8d\n", window.grid()->model()->rowCount());
    const long after = residentKb();
    std::printf("resident memory, rows loaded:     %8.1f MB  (goal < 150 MB; %.1f MB before the reload)\n",
                after / 1024.0, before / 1024.0);
    t0 = std::chrono::steady_clock::now();
    window.grid()->scrollToBottom();
    QApplication::processEvents();
    window.grid()->scrollToTop();
    QApplication::processEvents();
    std::printf("scroll to the end and back:       %8.3f s\n", secondsSince(t0));
    {
      // The big store's rows again, from a .KVB copy of it.
      const std::filesystem::path kvb = bigFolder / "x.KVB";
      std::filesystem::copy_file(big.storePath, kvb);
      testsupport::UiGapMeter gaps(kGapTickMs);
      // The same timer over a second of nothing: what the machine alone costs.
      t0 = std::chrono::steady_clock::now();
      while (secondsSince(t0) < 1) QApplication::processEvents(QEventLoop::AllEvents, 5);
      const qint64 idle = gaps.longest();
      gaps.restart();
      t0 = std::chrono::steady_clock::now();
      importKvbFile(kvb.string());
      while (jobRunner().running() > 0 || sourceGrid().rowCount() < 2 * kRows + 1) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (secondsSince(t0) > 120) break;
      }
      window.grid()->gridModel()->applyPendingChanges();
      QApplication::processEvents();
      std::printf(".KVB import of %d rows:          %8.3f s, %d rows shown; longest wait for input %lld ms (goal 50 ms; %lld ms idle)\n",
                  kRows, secondsSince(t0), window.grid()->model()->rowCount(), static_cast<long long>(gaps.longest()),
                  static_cast<long long>(idle));
    }
    {
      // Single changes as the UI thread applies them, the view included.
      SourceGridModel* model = window.grid()->gridModel();
      auto apply = [&] {
        model->applyPendingChanges();
        QApplication::processEvents();
      };
      auto worst = [&](const char* what, int rounds, const std::function<void(int)>& change) {
        double longest = 0;
        for (int i = 0; i < rounds; ++i) {
          const auto t = std::chrono::steady_clock::now();
          change(i);
          apply();
          longest = std::max(longest, secondsSince(t));
        }
        std::printf("%-34s%8.3f ms at most over %d  (goal < 2 ms)\n", what, longest * 1000, rounds);
      };
      SourceGrid& grid = sourceGrid();
      const long long lastId = grid.idOfRow(grid.rowCount() - 1);
      worst("a verdict applied:", 200, [&](int i) {
        grid.setVerdictById(grid.idOfRow(1 + (i * 997) % (grid.rowCount() - 1)), gbkFromUtf8("有效"), 0xFF00);
      });
      worst("an edit applied:", 200, [&](int i) {
        grid.setCellTextById(grid.idOfRow(1 + (i * 991) % (grid.rowCount() - 1)), 2, "edited" + std::to_string(i));
      });
      // As an import does: the storage for its rows taken over first.
      std::vector<GridRow> room(static_cast<std::size_t>(grid.rowCount() - 1) + 20 * 1000);
      room.clear();
      grid.adoptStorage(std::move(room));
      worst("a 1,000-row slice applied:", 20, [&](int i) {
        std::vector<GridRow> rows(1000);
        for (int k = 0; k < 1000; ++k) {
          rows[static_cast<std::size_t>(k)].id = lastId + 1 + i * 1000 + k;
          rows[static_cast<std::size_t>(k)].text[1] = "slice";
        }
        grid.mergeRows(std::move(rows), grid.mark());
      });
    }
    {
      // A check run of 64 probes at once over rows that refuse at once:
      // verdicts as fast as the run can give them. Each row on a host of
      // its own in 127.0.0.0/8, so the per-host limit does not bind.
      constexpr int kChecked = 3000;
      SourceGrid& grid = sourceGrid();
      for (int r = 1; r <= kChecked; ++r) {
        const long long id = grid.idOfRow(r);
        grid.setCellTextById(id, 3, "http://127.0." + std::to_string(r / 250) + "." + std::to_string(1 + r % 250) + ":1/");
        grid.setChecked(r, true);
      }
      window.grid()->gridModel()->applyPendingChanges();
      QApplication::processEvents();
      Settings s = *currentSettings();
      s.parallelChecks = 64;
      settingsStore().publish(s);
      testsupport::UiGapMeter gaps(kGapTickMs);
      t0 = std::chrono::steady_clock::now();
      startCheckRun(CheckMode::CheckedRows);
      while (!isCheckRunIdle() && secondsSince(t0) < 600) QApplication::processEvents(QEventLoop::AllEvents, 5);
      window.grid()->gridModel()->applyPendingChanges();
      QApplication::processEvents();
      std::printf("check of %d rows, 64 at once:   %8.3f s; longest wait for input %lld ms (goal 50 ms)\n", kChecked,
                  secondsSince(t0), static_cast<long long>(gaps.longest()));
      for (int r = 1; r <= kChecked; ++r) grid.setChecked(r, false);
    }
    {
      // Deleting 50,000 ticked rows off the UI thread, a slice per statement.
      std::vector<long long> ids;
      for (int r = 1; r <= 50000; ++r) ids.push_back(sourceGrid().idOfRow(r));
      testsupport::UiGapMeter gaps(kGapTickMs);
      t0 = std::chrono::steady_clock::now();
      jobRunner().start("delete", [ids](const StopToken&) { deleteRecords(ids); });
      while (jobRunner().running() > 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
      window.grid()->gridModel()->applyPendingChanges();
      QApplication::processEvents();
      std::printf("delete 50,000 ticked rows:        %8.3f s  (goal < 2 s); longest wait for input %lld ms\n",
                  secondsSince(t0), static_cast<long long>(gaps.longest()));
    }
    onMainWindowDestroying();
  }

  std::error_code ec;
  std::filesystem::remove_all(emptyFolder, ec);
  std::filesystem::remove_all(bigFolder, ec);
  std::fflush(nullptr);
  std::_Exit(0);
}
