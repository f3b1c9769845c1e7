// An XMLTV guide read streaming (libxml2's xmlTextReader, .xml or .xml.gz):
// its channels with their display names, and how many programmes it holds,
// without keeping the file or its programmes in memory. And which guide
// channel each of our channels is: by the source's tvg-id first, then by
// the display names through the same rules as the sources' names.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tivora {

struct GuideChannel {
  std::string id;                         // UTF-8, as the guide writes it
  std::vector<std::string> displayNames;  // UTF-8
};

struct GuideSummary {
  std::vector<GuideChannel> channels;
  long long programmes = 0;
};

// Reads the guide at `path` (a file system path). False with the reason
// (GBK, Chinese) when it cannot be opened or is not well-formed XMLTV; what
// was read up to a fault is not used.
bool readGuideSummary(const std::string& path, GuideSummary* out, std::string* errorGbk);

// Where guideForChannels writes the part, a piece at a time and in order.
// `restart` drops what was written so far: a guide that gives a channel
// after programmes already written is read again (see below). False from
// either: the part cannot be kept, and guideForChannels fails.
class GuideSink {
 public:
  virtual ~GuideSink() = default;
  virtual bool write(std::string_view bytes) = 0;
  virtual bool restart() = 0;
};

// A sink that keeps the part in a string (for small guides and tests).
class StringGuideSink final : public GuideSink {
 public:
  explicit StringGuideSink(std::string* out) : out_(out) {}
  bool write(std::string_view bytes) override {
    out_->append(bytes);
    return true;
  }
  bool restart() override {
    out_->clear();
    return true;
  }

 private:
  std::string* out_;
};

// The part of the guide a served list needs: the channels whose ids are in
// `ids` and their programmes that start from `fromUtc` up to `toUtc`
// (seconds since 1970, UTC), as a whole XMLTV document (UTF-8) written to
// `sink` as it is read, so neither the guide nor the part is held in
// memory. Channels come before programmes, as XMLTV wants: a guide in that
// order is read once; one that has a served channel after a programme
// already written is read twice more (channels, then programmes). False
// with the reason (GBK) when the guide cannot be read or the sink fails;
// what the sink holds then is no answer.
bool guideForChannels(const std::string& path, const std::vector<std::string>& ids, long long fromUtc,
                      long long toUtc, GuideSink& sink, std::string* errorGbk);
// The same into one string (`out` empty on failure).
bool guideForChannels(const std::string& path, const std::vector<std::string>& ids, long long fromUtc,
                      long long toUtc, std::string* out, std::string* errorGbk);

struct GuideProgramme {
  long long startUtc = 0;  // seconds since 1970, UTC
  long long stopUtc = 0;   // the next one's start where the guide gives no stop; 0 when unknown
  std::string title;       // UTF-8, the first <title>
};

// The guide's channels and, per channel id, the programmes that overlap
// `fromUtc` .. `toUtc`, in start order: what the grid needs to say what is
// on now without reading the file again. Read streaming like
// readGuideSummary (`summary.programmes` counts them all).
struct GuideWindow {
  GuideSummary summary;
  std::unordered_map<std::string, std::vector<GuideProgramme>> programmes;
};
bool readGuideWindow(const std::string& path, long long fromUtc, long long toUtc, GuideWindow* out,
                     std::string* errorGbk);

// An XMLTV time ("20270102083000 +0800"; the zone may be missing: UTC) as
// seconds since 1970, UTC; false for text that is not one.
bool xmltvTime(std::string_view text, long long* utc);
// The XMLTV time of `utc` in UTC ("20270102003000 +0000").
std::string xmltvTimeOf(long long utc);

enum class GuideMatchKind { Matched, NoEntry, TwoCandidates };

struct GuideMatch {
  GuideMatchKind kind = GuideMatchKind::NoEntry;
  std::string guideId;                  // UTF-8, when matched
  std::vector<std::string> candidates;  // UTF-8, when two or more
};

// The guide's channels by id and by the channel their names give.
class GuideIndex {
 public:
  explicit GuideIndex(const GuideSummary& guide);
  // `channelGbk` is the source's channel (channelOf), `tvgIdUtf8` its
  // playlist's tvg-id (may be empty).
  GuideMatch match(std::string_view channelGbk, std::string_view tvgIdUtf8) const;

 private:
  std::unordered_map<std::string, std::string> byId_;                     // lower-case id -> id
  std::unordered_map<std::string, std::vector<std::string>> byChannel_;  // channel (GBK) -> ids
};

}  // namespace tivora
