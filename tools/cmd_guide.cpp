// `tivora-cli guide update FILE.mdb URL [--fetch-deadline SECONDS]`: fetches
// an XMLTV guide (.xml or .xml.gz) with the lists' own fetch (redirects,
// gzip, the stall and overall limits; at most 320 MB unpacked), checks that
// it reads as a guide, keeps it beside the store as fetched (FILE.guide.xml;
// a gzip file stays packed, the reader unpacks it), replacing
// the one there only when the new one reads) and says how many of the
// store's sources it matches ("matched N of M", then the unmatched ones
// with why on stderr).
#include <cstdio>
#include <memory>
#include <string>

#include "common/channels/channel_name.h"
#include "common/channels/guide_reader.h"
#include "common/file_io.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "common/job_runner.h"
#include "export/store_snapshot.h"
#include "import/url_fetch.h"
#include "store/sidecar/playlist_extras.h"
#include "store/sidecar/sidecar_repository.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct GuideArgs {
  std::string path;
  std::string url;
  long fetchDeadline = 0;
};

namespace {

constexpr const char* kGuideUsage = "usage: tivora-cli guide update FILE.mdb URL [--fetch-deadline SECONDS]\n";
constexpr std::uint64_t kGuideMaxBytes = 320ull * 1024 * 1024;

int failure(const std::string& gbk) {
  std::fprintf(stderr, "tivora-cli guide update: %s\n", utf8FromGbk(gbk).c_str());
  return 2;
}

int runGuideUpdate(const GuideArgs& args) {
  StoreSnapshot table;
  if (StoreStatus s = readStoreSnapshot(args.path, &table); !s) return failure(s.text());
  FetchOptions options;
  options.maxBytes = kGuideMaxBytes;
  if (args.fetchDeadline > 0) options.deadlineSeconds = args.fetchDeadline;
  FetchResult fetched = fetchUrl(args.url, options, {}, StopToken());
  if (!fetched.ok()) return failure(fetched.message);
  // Read before it takes the place of the guide kept: a broken one never does.
  const std::string target = guidePathFor(args.path);
  const std::string fresh = target + ".new";
  FileError error;
  if (!replaceFileContents(fresh, fetched.bytes, &error)) {
    std::fprintf(stderr, "tivora-cli guide update: %s\n", error.text.c_str());
    return 2;
  }
  fetched.bytes.clear();
  fetched.bytes.shrink_to_fit();
  GuideSummary guide;
  std::string why;
  if (!readGuideSummary(fresh, &guide, &why)) {
    std::remove(fresh.c_str());
    return failure(why);
  }
  if (std::rename(fresh.c_str(), target.c_str()) != 0) {
    std::perror("tivora-cli guide update");
    std::remove(fresh.c_str());
    return 2;
  }
  std::unique_ptr<SidecarRepository> repo;
  PlaylistExtrasTable extras;
  if (SidecarRepository::open(sidecarPathFor(args.path), SidecarRepository::OpenMode::ReadOnly, &repo) && repo) {
    if (StoreStatus s = repo->loadPlaylistExtras(&extras); !s) return failure(s.text());
  }
  const GuideIndex index(guide);
  const std::shared_ptr<const ChannelRules> rules = currentChannelRules();
  long long matched = 0;
  std::string unmatched;
  for (const SourceRecord& r : table.records) {
    std::string tvgId;
    if (const PlaylistExtras* e = extras.find(r.id, r.address)) tvgId = attributeValue(e->info, "tvg-id");
    const ChannelOf channel = channelOf(r.name, tvgId, rules.get());
    const GuideMatch m = index.match(channel.name, tvgId);
    if (m.kind == GuideMatchKind::Matched) {
      ++matched;
      continue;
    }
    unmatched += std::to_string(r.id) + "\t" + utf8FromGbk(channel.name) + "\t";
    if (m.kind == GuideMatchKind::NoEntry) {
      unmatched += "no guide entry\n";
    } else {
      std::string list;
      for (const std::string& c : m.candidates) list += (list.empty() ? "" : " ") + c;
      unmatched += "two candidates: " + list + "\n";
    }
  }
  std::printf("guide: %zu channels, %lld programmes\nmatched %lld of %zu\n%s\n", guide.channels.size(),
              guide.programmes, matched, table.records.size(), target.c_str());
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
  update->add_option("URL", args->url, "the guide's http(s) address (.xml or .xml.gz)")->required();
  update->add_option("--fetch-deadline", args->fetchDeadline, "the longest the download may take")
      ->check(wholeNumber(1, 86400));
  setAction(update, [args] { return runGuideUpdate(*args); });
}

}  // namespace tivora::cli
