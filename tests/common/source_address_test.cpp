#include "common/source_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gbk.h"

namespace tivora {
namespace {

std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// One stored address: the addresses it splits into, and for each the label
// and what the probe and the player open. Texts UTF-8 here, GBK under test.
struct Alternative {
  std::string address, label, playing;
};
struct Case {
  std::string stored;
  std::vector<Alternative> parts;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Plain addresses: nothing to split, no label.
      {"http://a/1.m3u8", {{"http://a/1.m3u8", "", "http://a/1.m3u8"}}},
      // Two joined, the first labelled as the lists do it.
      {"http://a/1.m3u8$线路156#http://b/play/1.m3u8",
       {{"http://a/1.m3u8$线路156", "线路156", "http://a/1.m3u8"},
        {"http://b/play/1.m3u8", "", "http://b/play/1.m3u8"}}},
      // Five of mixed schemes in mixed letter case.
      {"rtmp://r/live/1#HTTPS://s/2.m3u8#udp://@239.1.1.1:5000#Rtsp://t/3#mms://m/4",
       {{"rtmp://r/live/1", "", "rtmp://r/live/1"},
        {"HTTPS://s/2.m3u8", "", "HTTPS://s/2.m3u8"},
        {"udp://@239.1.1.1:5000", "", "udp://@239.1.1.1:5000"},
        {"Rtsp://t/3", "", "Rtsp://t/3"},
        {"mms://m/4", "", "mms://m/4"}}},
      // rtp and p2p start an alternative too.
      {"p2p://x/1#rtp://239.0.0.1:1234", {{"p2p://x/1", "", "p2p://x/1"}, {"rtp://239.0.0.1:1234", "", "rtp://239.0.0.1:1234"}}},
      // A "#" not followed by a scheme stays: a fragment, a path, an unknown scheme, no "://".
      {"http://a/x.m3u8#t=10", {{"http://a/x.m3u8#t=10", "", "http://a/x.m3u8#t=10"}}},
      {"http://a/b#c/d.ts", {{"http://a/b#c/d.ts", "", "http://a/b#c/d.ts"}}},
      {"http://a/x#ftp://y", {{"http://a/x#ftp://y", "", "http://a/x#ftp://y"}}},
      {"http://a/x#http:/y", {{"http://a/x#http:/y", "", "http://a/x#http:/y"}}},
      {"http://a/x##http://b", {{"http://a/x#", "", "http://a/x#"}, {"http://b", "", "http://b"}}},
      // A "$" inside a query or a path is no label.
      {"http://x/p?a=$b&c=1", {{"http://x/p?a=$b&c=1", "", "http://x/p?a=$b&c=1"}}},
      {"http://x/$dir/a.ts", {{"http://x/$dir/a.ts", "", "http://x/$dir/a.ts"}}},
      {"http://x/a.ts$", {{"http://x/a.ts$", "", "http://x/a.ts$"}}},
      // After a query, a "$" is part of the last value unless what follows
      // holds what no URL carries raw: Chinese, a blank, a quote, a brace.
      {"http://x/p?a=1$高清", {{"http://x/p?a=1$高清", "高清", "http://x/p?a=1"}}},
      {"http://h/a.m3u8?x=1$2", {{"http://h/a.m3u8?x=1$2", "", "http://h/a.m3u8?x=1$2"}}},
      {"http://h/a.m3u8?token=ab$HD", {{"http://h/a.m3u8?token=ab$HD", "", "http://h/a.m3u8?token=ab$HD"}}},
      {"http://h/a?x=1$HD 1080", {{"http://h/a?x=1$HD 1080", "HD 1080", "http://h/a?x=1"}}},
      {"http://h/a?x=1${main}", {{"http://h/a?x=1${main}", "{main}", "http://h/a?x=1"}}},
      {"http://h/a?x=1$2#http://h/b?y=2$移动",
       {{"http://h/a?x=1$2", "", "http://h/a?x=1$2"}, {"http://h/b?y=2$移动", "移动", "http://h/b?y=2"}}},
      // Without a query a "$" after the path still starts a label.
      {"http://h/a.ts$1080p", {{"http://h/a.ts$1080p", "1080p", "http://h/a.ts"}}},
      // The last "$" counts.
      {"http://x/a$b$电信", {{"http://x/a$b$电信", "电信", "http://x/a$b"}}},
      // A label on every alternative.
      {"http://a/1$线路1#https://b/2$线路2#rtmp://c/3$移动 高清",
       {{"http://a/1$线路1", "线路1", "http://a/1"},
        {"https://b/2$线路2", "线路2", "https://b/2"},
        {"rtmp://c/3$移动 高清", "移动 高清", "rtmp://c/3"}}},
      // GBK characters whose trail bytes fall in ASCII stay whole (丂 is 81 40, 乗 is 81 5C).
      {"http://x/丂乗.ts$丂乗#http://y/z", {{"http://x/丂乗.ts$丂乗", "丂乗", "http://x/丂乗.ts"}, {"http://y/z", "", "http://y/z"}}},
  };
  return table;
}

TEST(SourceAddress, SplitLabelAndPlayingAddressOfEachCase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.stored);
    const std::string stored = g(c.stored);
    const std::vector<std::string_view> parts = splitAlternatives(stored);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i], g(c.parts[i].address)) << i;
      EXPECT_EQ(lineLabel(parts[i]), g(c.parts[i].label)) << i;
      EXPECT_EQ(addressForPlaying(parts[i]), g(c.parts[i].playing)) << i;
    }
  }
}

TEST(SourceAddress, ComparableAddressesIgnoreTheLabelAndTheLetterCaseOfSchemeAndHost) {
  struct Pair {
    std::string stored, comparable;
  };
  const Pair pairs[] = {
      {"http://x/c$线路1", "http://x/c"},
      {"HTTP://X/c$线路2", "http://x/c"},
      {"HtTpS://User:PW@Host.EXAMPLE:8080/Path/A.m3u8?Q=AB", "https://User:PW@host.example:8080/Path/A.m3u8?Q=AB"},
      {"rtmp://R.Host/Live/Key", "rtmp://r.host/Live/Key"},
      {"udp://@239.1.1.1:5000", "udp://@239.1.1.1:5000"},
      {"http://H?x=1$2", "http://h?x=1$2"},
      {"http://H#Frag", "http://h#Frag"},
      {"no address", "no address"},
      // 乗 is 81 5C and 丂 81 40: trail bytes that look like "\\" and "@" stay.
      {"http://乗A丂B/x", "http://乗a丂b/x"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.stored);
    EXPECT_EQ(comparableAddress(g(p.stored)), g(p.comparable));
  }
  EXPECT_EQ(withLowerSchemeAndHost("HTTP://X/A$B"), "http://x/A$B");
}

TEST(SourceAddress, KnownSchemesAreRecognisedInAnyLetterCase) {
  for (const char* s : {"http://", "HTTPS://", "rtmp://", "RtSp://", "rtp://", "UDP://", "mms://", "P2P://"}) {
    EXPECT_TRUE(startsWithAlternativeScheme(std::string(s) + "x")) << s;
  }
  for (const char* s : {"ftp://x", "file:///x", "http:/x", "http", "", "httpx://y", " http://y"}) {
    EXPECT_FALSE(startsWithAlternativeScheme(s)) << s;
  }
}

}  // namespace
}  // namespace tivora
