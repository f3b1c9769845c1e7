// `tivora-cli guide update FILE.mdb [URL] [--settings PZ.INI]
// [--fetch-deadline SECONDS]`: fetches an XMLTV guide (.xml or .xml.gz)
// with the lists' own fetch (redirects, gzip, the stall and overall limits;
// at most 320 MB unpacked), checks that it reads as a guide, keeps it beside
// the store as fetched (FILE.guide.xml; a gzip file stays packed, the reader
// unpacks it), replacing the one there only when the new one reads, and says
// how many of the store's sources it matches ("matched N of M", then the
// unmatched ones with why on stderr). Without URL the address is the
// program's: pz.ini's 节目指南地址, else the x-tvg-url of the newest
// imported playlist. The work is import/guide_update's, as in the program.
#include <cstdio>
#include <memory>
#include <string>

#include "common/file_places.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "export/store_snapshot.h"
#include "import/guide_update.h"
#include "settings/settings.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct GuideArgs {
  std::string path;
  std::string url;
  std::string settings;
  long fetchDeadline = 0;
};

namespace {

constexpr const char* kGuideUsage =
    "usage: tivora-cli guide update FILE.mdb [URL] [--settings PZ.INI] [--fetch-deadline SECONDS]\n";

int failure(const std::string& gbk) {
  std::fprintf(stderr, "tivora-cli guide update: %s\n", utf8FromGbk(gbk).c_str());
  return 2;
}

int runGuideUpdate(const GuideArgs& args) {
  StoreSnapshot table;
  if (StoreStatus s = readStoreSnapshot(args.path, &table); !s) return failure(s.text());
  if (!table.groupsStatus) return failure(table.groupsStatus.text());
  GuideUpdateRequest request;
  request.storePath = args.path;
  request.url = args.url;
  if (request.url.empty()) {
    const Settings settings = readSettingsFile(args.settings.empty() ? settingsFilePath() : args.settings);
    if (GuideUpdateStatus s = guideAddress(settings.guideAddress, sidecarPathFor(args.path), &request.url); !s) {
      return failure(s.text);
    }
  }
  if (args.fetchDeadline > 0) request.fetch.deadlineSeconds = args.fetchDeadline;
  GuideSources sources;
  sources.records = std::move(table.records);
  sources.extras = std::move(table.extras);
  GuideUpdateResult result;
  if (GuideUpdateStatus s = updateGuide(request, sources, {}, StopToken(), &result); !s) {
    if (s.code == GuideUpdateCode::Write && !s.detail.empty()) {
      std::fprintf(stderr, "tivora-cli guide update: %s\n", s.detail.c_str());
      return 2;
    }
    return failure(s.text);
  }
  std::string unmatched;
  for (const GuideUnmatched& u : result.match.unmatched) {
    unmatched += std::to_string(u.id) + "\t" + utf8FromGbk(u.channelGbk) + "\t";
    if (u.why == GuideMatchKind::NoEntry) {
      unmatched += "no guide entry\n";
    } else {
      std::string list;
      for (const std::string& c : u.candidates) list += (list.empty() ? "" : " ") + c;
      unmatched += "two candidates: " + list + "\n";
    }
  }
  std::printf("guide: %zu channels, %lld programmes\nmatched %zu of %zu\n%s\n", result.guideChannels,
              result.programmes, result.match.matched, result.match.sources, result.guidePath.c_str());
  std::fputs(unmatched.c_str(), stderr);
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

void addGuideCommand(CLI::App& app) {
  CLI::App* guide = addCommand(app, "guide", "the programme guide kept beside the store", kGuideUsage);
  guide->require_subcommand(1);
  CLI::App* update = addCommand(*guide, "update",
                                "fetch an XMLTV guide, keep it beside the store and say how many sources it matches",
                                kGuideUsage);
  auto args = std::make_shared<GuideArgs>();
  update->add_option("FILE", args->path, "the store (.mdb)")->required();
  update->add_option("URL", args->url,
                     "the guide's http(s) address (.xml or .xml.gz); default: pz.ini's 节目指南地址, else the "
                     "newest imported playlist's x-tvg-url");
  update->add_option("--settings", args->settings, "the pz.ini to read the guide address from (default: the program's)");
  update->add_option("--fetch-deadline", args->fetchDeadline, "the longest the download may take")
      ->check(wholeNumber(1, 86400));
  setAction(update, [args] { return runGuideUpdate(*args); });
}

}  // namespace tivora::cli
