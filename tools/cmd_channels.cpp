// `tivora-cli channels FILE.mdb [--unmatched] [--rules FILE] [--guide FILE]`:
// the channel each source carries, one "ID<TAB>channel<TAB>guide id<TAB>
// matched" line per source (UTF-8, ID order). Without a guide, the guide id
// is the tvg-id the source's playlist gave (it decides the channel where
// there is one) and matched is "yes" when the built-in table or the user's
// rules (频道别名.txt beside pz.ini, or --rules) name the channel. With
// --guide (an XMLTV file, .xml or .xml.gz) it is the guide channel the
// source matched, by tvg-id, then by display name. With --unmatched only
// the sources not matched, each with why. Lines of the
// rules file that were left out are told on stderr. Neither file is written.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/channels/channel_name.h"
#include "common/channels/guide_reader.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "export/store_snapshot.h"
#include "store/sidecar/playlist_extras.h"
#include "store/sidecar/sidecar_repository.h"
#include "tools/cli_app.h"
#include "tools/cli_commands.h"

namespace tivora::cli {

struct ChannelsArgs {
  std::string path;
  std::string rules;
  std::string guide;
  bool unmatched = false;
};

namespace {

constexpr const char* kChannelsUsage =
    "usage: tivora-cli channels FILE.mdb [--unmatched] [--rules FILE] [--guide GUIDE.xml[.gz]]\n";

int failure(const StoreStatus& s) {
  std::fprintf(stderr, "tivora-cli channels: %s\n", utf8FromGbk(s.text()).c_str());
  return 2;
}

int runChannels(const ChannelsArgs& parsed) {
  struct stat info {};
  if (::stat(parsed.path.c_str(), &info) != 0) {
    std::fprintf(stderr, "tivora-cli channels: no such file %s\n", parsed.path.c_str());
    return 2;
  }
  if (!parsed.rules.empty()) {
    if (::stat(parsed.rules.c_str(), &info) != 0) {
      std::fprintf(stderr, "tivora-cli channels: no such rules file %s\n", parsed.rules.c_str());
      return 2;
    }
    setChannelRulesPath(parsed.rules);
  }
  const std::shared_ptr<const ChannelRules> rules = currentChannelRules();
  if (rules) {
    for (const ChannelRules::Problem& p : rules->problems()) {
      std::fprintf(stderr, "tivora-cli channels: rules line %d left out: %s\n", p.line, utf8FromGbk(p.text).c_str());
    }
  }
  GuideSummary guide;
  std::unique_ptr<GuideIndex> index;
  if (!parsed.guide.empty()) {
    std::string error;
    if (!readGuideSummary(parsed.guide, &guide, &error)) {
      std::fprintf(stderr, "tivora-cli channels: %s: %s\n", parsed.guide.c_str(), utf8FromGbk(error).c_str());
      return 2;
    }
    index = std::make_unique<GuideIndex>(guide);
  }
  StoreSnapshot table;
  if (StoreStatus s = readStoreSnapshot(parsed.path, &table); !s) return failure(s);
  std::unique_ptr<SidecarRepository> repo;
  if (StoreStatus s = SidecarRepository::open(sidecarPathFor(parsed.path), SidecarRepository::OpenMode::ReadOnly, &repo);
      !s) {
    return failure(s);
  }
  PlaylistExtrasTable extras;
  if (repo) {
    if (StoreStatus s = repo->loadPlaylistExtras(&extras); !s) return failure(s);
  }
  std::string out;
  std::size_t known = 0;
  for (const SourceRecord& r : table.records) {
    std::string tvgId;
    if (const PlaylistExtras* e = extras.find(r.id, r.address)) tvgId = attributeValue(e->info, "tvg-id");
    const ChannelOf channel = channelOf(r.name, tvgId, rules.get());
    if (index) {
      const GuideMatch m = index->match(channel.name, tvgId);
      const bool matched = m.kind == GuideMatchKind::Matched;
      if (matched) ++known;
      if (parsed.unmatched && matched) continue;
      out += std::to_string(r.id) + "\t" + utf8FromGbk(channel.name) + "\t" + m.guideId + "\t";
      if (!parsed.unmatched) {
        out += matched ? "yes\n" : "no\n";
      } else if (m.kind == GuideMatchKind::NoEntry) {
        out += "no guide entry\n";
      } else {
        std::string list;
        for (const std::string& c : m.candidates) list += (list.empty() ? "" : " ") + c;
        out += "two candidates: " + list + "\n";
      }
      continue;
    }
    if (channel.known) ++known;
    if (parsed.unmatched && channel.known) continue;
    out += std::to_string(r.id) + "\t" + utf8FromGbk(channel.name) + "\t" + tvgId + "\t";
    if (!parsed.unmatched) {
      out += channel.known ? "yes\n" : "no\n";
    } else {
      out += tvgId.empty() ? "no rule names this name\n" : "no rule names this tvg-id\n";
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tivora-cli channels: cannot write the output\n");
    return 2;
  }
  if (index) {
    std::fprintf(stderr, "%zu of %zu sources matched in the guide (%zu channels, %lld programmes)\n", known,
                 table.records.size(), guide.channels.size(), guide.programmes);
  } else {
    std::fprintf(stderr, "%zu of %zu sources named by a rule\n", known, table.records.size());
  }
  return 0;
}

}  // namespace

void addChannelsCommand(CLI::App& app) {
  CLI::App* command = addCommand(app, "channels",
                                 "the channel each source carries: ID TAB channel TAB guide id TAB matched",
                                 kChannelsUsage);
  auto args = std::make_shared<ChannelsArgs>();
  command->add_option("FILE", args->path, "the store (.mdb)")->required();
  command->add_flag("--unmatched", args->unmatched, "only the sources no rule names, with why");
  command->add_option("--guide", args->guide, "an XMLTV guide (.xml or .xml.gz) to match the channels in");
  command->add_option("--rules", args->rules, "the channel rules file (default: 频道别名.txt beside pz.ini)");
  setAction(command, [args] { return runChannels(*args); });
}

}  // namespace tivora::cli
