/*
 * Updates the programme guide and rebuilds the now-on index in jobs, then brings the results back
 * to the UI thread. updateProgrammeGuide checks its preconditions and starts a job whose posted
 * task clears the running mark, reports the outcome and, on success, calls refreshNowOnGuide.
 * followProgrammeGuide makes the first index and sets two triggers for later ones, a tooltip's
 * request and a timer. The running job's handle and the build number are touched on the UI thread
 * alone, so they need no lock.
 */
#include "app/guide_commands.h"

#include <QTimer>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "app/guide_summary_window.h"
#include "app/main_window.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "common/ui_dispatch.h"
#include "common/uptime.h"
#include "import/guide_update.h"
#include "listview/grid_view_port.h"
#include "listview/now_on.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "uikit/bridge/prompts.h"
#include "uikit/bridge/status_line.h"

namespace tivora {
namespace {

// Null when no grid view is installed or the view is no widget; the summary window then opens
// without an owner.
QWidget* owner() { return dynamic_cast<QWidget*>(gridView()); }

// The update under way (UI thread only): its stop request.
std::optional<JobHandle>& runningUpdate() {
  static std::optional<JobHandle> job;
  return job;
}

// Each index build has a number; only the newest one's index lands.
unsigned long long& nowOnBuilds() {
  static unsigned long long n = 0;
  return n;
}

long long nowUtc() { return static_cast<long long>(std::time(nullptr)); }

// The store's sources and their playlists' data, read through the
// program's connection (on a job).
StoreStatus readSources(GuideSources* out) {
  // The first failure ends the reading and may leave `out` half filled, so callers use it only
  // after a good status.
  if (StoreStatus s = SourceRepository(SourceStore()).loadAll(&out->records); !s) return s;
  return sidecarLoadPlaylistExtras(SourceStore(), &out->extras);
}

std::string stoppedText() { return gbkFromUtf8("节目指南更新已停止，原有的节目指南保留不变。"); }

}  // namespace

bool isGuideUpdateRunning() { return runningUpdate().has_value(); }

void stopProgrammeGuideUpdate() {
  // This is only a request: the handle stays, and isGuideUpdateRunning() stays true, until the
  // job's posted task resets it.
  if (runningUpdate()) runningUpdate()->stop.requestStop();
}

void updateProgrammeGuide() {
  if (isGuideUpdateRunning()) {
    showMessage(gbkFromUtf8("节目指南正在更新，请等它结束（或在菜单中停止）。"));
    return;
  }
  const std::string storePath = SourceStore().filePath();
  if (storePath.empty()) {
    showMessage(gbkFromUtf8("数据库没有打开，无法更新节目指南。"));
    return;
  }
  GuideUpdateRequest request;
  request.storePath = storePath;
  const std::shared_ptr<const Settings> settings = currentSettings();
  request.fetch.deadlineSeconds = clampFetchDeadlineSeconds(settings->fetchDeadlineSeconds);
  if (GuideUpdateStatus s = guideAddress(settings->guideAddress, sidecarPathFor(storePath), &request.url); !s) {
    StatusLine::SetText(s.text);
    showMessage(s.text);
    return;
  }
  // The request is captured by value because this function returns while the job is still working.
  const auto job = jobRunner().start("guide-update", [request](const StopToken& stop) {
    // Shared, because the posted task reads the result after the job's function has ended.
    auto result = std::make_shared<GuideUpdateResult>();
    GuideSources sources;
    GuideUpdateStatus s;
    if (StoreStatus read = readSources(&sources); !read) {
      // A failed read is put into the update's own status, so one branch below reports both kinds
      // of failure.
      s.code = GuideUpdateCode::Sidecar;
      s.text = read.text();
    } else {
      s = updateGuide(request, sources, [](const std::string& text) { StatusLine::SetText(text); }, stop,
                      result.get());
    }
    postToUi([s, result] {
      // Cleared before the outcome is looked at, so a new update can start whether this one
      // succeeded, failed or was stopped.
      runningUpdate().reset();
      if (s.code == GuideUpdateCode::Stopped) {
        StatusLine::SetText(stoppedText());
        return;
      }
      if (!s) {
        const std::string text = gbkFromUtf8("节目指南更新失败：") + s.text;
        StatusLine::SetText(text);
        showMessage(text);
        return;
      }
      StatusLine::SetText(gbkFromUtf8("节目指南已更新：匹配 ") +
                          std::to_string(result->match.channelsMatched) + " / " +
                          std::to_string(result->match.channels) + gbkFromUtf8(" 个频道"));
      refreshNowOnGuide();
      showGuideSummary(*result, owner());
    });
  });
  if (!job) {
    showMessage(gbkFromUtf8("无法开始更新节目指南：程序正在退出，或无法创建工作线程。"));
    return;
  }
  // The job's closing task is queued for this thread, so its reset cannot run before this
  // assignment, however quickly the job ends.
  runningUpdate() = *job;
}

void refreshNowOnGuide() {
  const std::string storePath = SourceStore().filePath();
  if (storePath.empty()) return;
  const std::string guidePath = guidePathFor(storePath);
  struct stat st {};
  if (::stat(guidePath.c_str(), &st) != 0) {
    // With no guide file the index is taken away at once and no job is started.
    nowOnGuide().set(nullptr);
    return;
  }
  const unsigned long long build = ++nowOnBuilds();
  jobRunner().start("now-on", [guidePath, build](const StopToken& stop) {
    GuideSources sources;
    std::string why;
    std::shared_ptr<const NowOnIndex> index;
    if (StoreStatus s = readSources(&sources); !s) {
      why = s.text();
    } else {
      std::vector<std::pair<std::string, std::string>> named;
      named.reserve(sources.records.size());
      for (const SourceRecord& r : sources.records) {
        std::string tvgId;
        // A source without playlist data keeps an empty id, and its pair then carries the name
        // alone.
        if (const PlaylistExtras* e = sources.extras.find(r.id, r.address)) tvgId = attributeValue(e->info, "tvg-id");
        named.emplace_back(r.name, std::move(tvgId));
      }
      index = buildNowOnIndex(guidePath, nowUtc(), named, &why);
    }
    if (stop.stopRequested()) return;
    postToUi([index, why, build] {
      // With builds 4 and 5 both under way the counter stands at 5, so the result of 4 is dropped
      // whichever finishes first.
      if (build != nowOnBuilds()) return;  // a newer one is on its way
      if (!index) {
        // The index in use is left in place when the new one could not be built.
        StatusLine::SetText(gbkFromUtf8("节目指南读不出来，暂不显示正在播出的节目：") + why);
        return;
      }
      nowOnGuide().set(index);
    });
  });
}

void followProgrammeGuide(MainWindow& window) {
  refreshNowOnGuide();
  // A tooltip of a source the index did not know (added since, or matched
  // under new channel rules) asks for a newer one, at most every ten seconds.
  nowOnGuide().setRebuild([last = std::make_shared<std::uint64_t>(0)] {
    const std::uint64_t now = uptimeMs();
    // Zero means no request has been let through yet. After one at 50,000 ms, a request at 59,999
    // is ignored and one at 60,000 goes ahead.
    if (*last != 0 && now - *last < 10000) return;
    *last = now;
    refreshNowOnGuide();
  });
  // The index covers a day ahead: made again an hour before it runs out.
  auto* timer = new QTimer(&window);
  timer->setObjectName(QStringLiteral("节目指南时钟"));
  timer->setInterval(60 * 1000);
  QObject::connect(timer, &QTimer::timeout, [] {
    const std::shared_ptr<const NowOnIndex> index = nowOnGuide().index();
    // Without an index the tick does nothing, so a failed first build is not repeated every
    // minute.
    if (index && nowUtc() >= index->toUtc() - kNowOnBackSeconds) refreshNowOnGuide();
  });
  timer->start();
}

}  // namespace tivora
