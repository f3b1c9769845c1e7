// Fetching the programme guide kept beside the store, for the program's
// 更新节目指南 and the companion's `guide update` alike: which address it
// comes from, the download, the check that it reads as XMLTV before it
// takes the place of the guide kept (FILE.guide.xml, guidePathFor), and how
// many of the store's sources it matches (channels/guide_reader).
//
// Plain C++; runs on the caller's thread (a job in the program). Errors are
// values: every failure leaves the guide that was kept as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/channels/guide_reader.h"
#include "common/job_runner.h"
#include "import/url_fetch.h"
#include "store/sidecar/playlist_extras.h"
#include "store/source_repository.h"

namespace tivora {

// A guide may be large (a week of a thousand channels): the fetch's limit.
constexpr std::uint64_t kGuideMaxBytes = 320ull * 1024 * 1024;

enum class GuideUpdateCode {
  Ok,
  NoAddress,   // neither the setting nor an imported playlist names a guide
  BadAddress,  // the address is not http(s)
  Fetch,       // the download failed (fetchError says how)
  Write,       // the file beside the store could not be written or renamed
  NotGuide,    // what came is not a readable XMLTV guide
  Sidecar,     // the sources' playlist data could not be read
  Stopped,     // the job was asked to stop
};

struct GuideUpdateStatus {
  GuideUpdateCode code = GuideUpdateCode::Ok;
  std::string text;    // GBK, Chinese, for the user; empty when Ok
  std::string detail;  // English (strerror) for the companion's Write failures; may be empty
  FetchError fetchError = FetchError::None;
  explicit operator bool() const { return code == GuideUpdateCode::Ok; }
};

// The store's sources as the matching needs them: the rows and what their
// playlists said (the tvg-id).
struct GuideSources {
  std::vector<SourceRecord> records;
  PlaylistExtrasTable extras;
};

struct GuideUnmatched {
  long long id = 0;
  std::string nameGbk;
  std::string channelGbk;              // channelOf(name, tvg-id)
  GuideMatchKind why = GuideMatchKind::NoEntry;
  std::vector<std::string> candidates;      // UTF-8 guide ids, for TwoCandidates
  std::vector<std::string> candidateNames;  // UTF-8, each one's first display name (its id when none)
};

struct GuideMatchSummary {
  std::size_t sources = 0;
  std::size_t matched = 0;
  // Distinct channels (by channelOf) of the sources, and of those matched.
  std::size_t channels = 0;
  std::size_t channelsMatched = 0;
  std::vector<GuideUnmatched> unmatched;  // in record ID order
};

struct GuideUpdateResult {
  std::string guidePath;  // the file kept (file system bytes)
  std::size_t guideChannels = 0;
  long long programmes = 0;
  GuideMatchSummary match;
};

// Status texts while it runs (GBK): the download's progress, then the check.
using GuideUpdateProgress = std::function<void(const std::string& statusGbk)>;

struct GuideUpdateRequest {
  std::string storePath;  // the guide is kept beside it
  std::string url;        // UTF-8, http(s)
  FetchOptions fetch;     // maxBytes is raised to kGuideMaxBytes
};

// Fetches the guide, keeps it beside the store when it reads, and matches
// `sources` against it.
GuideUpdateStatus updateGuide(const GuideUpdateRequest& request, const GuideSources& sources,
                              const GuideUpdateProgress& progress, const StopToken& stop, GuideUpdateResult* out);

// How each source matches a guide's channels (by its tvg-id, then by its
// channel), with the channel rules as they are now.
GuideMatchSummary matchGuideSources(const GuideSummary& guide, const GuideSources& sources);

// The guide address an x-tvg-url (or url-tvg) attribute names: its first
// http(s) address (the attribute may list several, joined with ","); empty
// when it names none.
std::string guideAddressOfHeader(std::string_view attributesUtf8);

// Where the guide comes from: the user's setting (GBK, 导出设置/节目指南地址)
// when it is not blank, else the newest imported playlist's x-tvg-url kept
// in the sidecar at `sidecarPath`. `urlUtf8` gets the address, `fromSetting`
// whether the setting gave it. NoAddress when neither names one,
// BadAddress for a setting that is not http(s), Sidecar when the sidecar
// cannot be read.
GuideUpdateStatus guideAddress(const std::string& settingGbk, const std::string& sidecarPath, std::string* urlUtf8,
                               bool* fromSetting = nullptr);

}  // namespace tivora
