// The rules for what a playlist said of a source: which headers its lines
// and address suffix name, how an edit of them rewrites the lines, how the
// group goes back into the #EXTINF text, and the #EXTM3U attributes of
// sources from several playlists.
#include <gtest/gtest.h>

#include "store/sidecar/playlist_extras.h"

namespace tivora {
namespace {

TEST(PlaylistExtras, TheHeadersComeFromTheOptionLinesAndTheSuffix) {
  struct Case {
    const char* options;
    const char* suffix;
    const char* userAgent;
    const char* referrer;
  };
  // Each header is looked up on its own, so one source can take its two values from different
  // places: below, the agent "first" comes from an option line and the referrer "r3" from the
  // suffix. Suffix values are percent-decoded, as K%2F2%20x gives "K/2 x", and broken JSON or a
  // lone "=" yields empty headers.
  const Case cases[] = {
      {"#EXTVLCOPT:http-user-agent=A/1 (x; y)\n#EXTVLCOPT:http-referrer=http://r/\n", "", "A/1 (x; y)", "http://r/"},
      {"#EXTVLCOPT:http-referer=http://old-spelling/\n", "", "", "http://old-spelling/"},
      {"#extvlcopt:HTTP-USER-AGENT=lower\n", "", "lower", ""},
      {"#EXTHTTP:{\"user-agent\":\"J \\\"q\\\"\",\"Referer\":\"http://j/\",\"Cookie\":\"c=1\"}\n", "", "J \"q\"", "http://j/"},
      {"", "User-Agent=K%2F2%20x&Referer=http%3A%2F%2Fk%2F&X=1", "K/2 x", "http://k/"},
      // The first found of each wins: the option line, then #EXTHTTP, then the suffix.
      {"#EXTHTTP:{\"User-Agent\":\"second\"}\n#EXTVLCOPT:http-user-agent=first\n", "User-Agent=third&Referer=r3",
       "first", "r3"},
      {"#KODIPROP:inputstream=inputstream.adaptive\n#EXTVLCOPT:network-caching=1000\n", "", "", ""},
      {"#EXTHTTP:{not json\n", "=", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + "|" + c.suffix);
    const StreamHeaders h = streamHeadersOf(c.options, c.suffix);
    EXPECT_EQ(h.userAgent, c.userAgent);
    EXPECT_EQ(h.referrer, c.referrer);
  }
}

TEST(PlaylistExtras, AnEditReplacesEveryCarrierOfTheTwoHeadersAndKeepsTheRest) {
  PlaylistExtras e;
  // The old agent sits in three carriers: an option line, the JSON object and the suffix. One left
  // behind could be read again as the header after an edit. The cookie's escaped quotes check that
  // the JSON line is written back with its escapes.
  e.options =
      "#EXTVLCOPT:http-user-agent=old\n#KODIPROP:inputstream=inputstream.adaptive\n"
      "#EXTHTTP:{\"User-Agent\":\"old2\",\"Cookie\":\"c=\\\"1\\\"\"}\n#EXTVLCOPT:http-referrer=oldref\n";
  e.suffix = "User-Agent=old3&X-Token=t&Referer=r";
  // The options are kept as lines, so a line break inside a value would cut it in two; it becomes
  // a space. The new lines go after those that were kept.
  const PlaylistExtras set = withStreamHeaders(e, {"new\nline", "http://new/"});
  EXPECT_EQ(set.options,
            "#KODIPROP:inputstream=inputstream.adaptive\n#EXTHTTP:{\"Cookie\":\"c=\\\"1\\\"\"}\n"
            "#EXTVLCOPT:http-user-agent=new line\n#EXTVLCOPT:http-referrer=http://new/\n");
  EXPECT_EQ(set.suffix, "X-Token=t");
  EXPECT_EQ(set.userAgent, "new line");
  EXPECT_EQ(set.referrer, "http://new/");
  // Empty headers remove the two option lines written above and put no empty ones in their place.
  const PlaylistExtras cleared = withStreamHeaders(set, {});
  EXPECT_EQ(cleared.options, "#KODIPROP:inputstream=inputstream.adaptive\n#EXTHTTP:{\"Cookie\":\"c=\\\"1\\\"\"}\n");
  EXPECT_TRUE(cleared.userAgent.empty() && cleared.referrer.empty());
}

TEST(PlaylistExtras, TheGroupGoesWhereTheGroupTitleStood) {
  // Each row is the text, the group and the result. An existing attribute is replaced where it
  // stands, keeping the spelling of its name, and an empty group takes it out. A double quote in
  // the group would end the value early, so it turns into an apostrophe.
  const char* cases[][3] = {
      {"-1 tvg-id=\"a\" group-title=\"old\" tvg-logo=\"l\"", "新", "-1 tvg-id=\"a\" group-title=\"新\" tvg-logo=\"l\""},
      {"-1 tvg-id=\"a\" group-title=\"old\" tvg-logo=\"l\"", "", "-1 tvg-id=\"a\" tvg-logo=\"l\""},
      {"-1 tvg-id=\"a\"", "g\"h", "-1 tvg-id=\"a\" group-title=\"g'h\""},
      {"-1 GROUP-TITLE=x", "y", "-1 GROUP-TITLE=\"y\""},
      {"0", "", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(infoWithGroup(c[0], c[1]), c[2]) << c[0];
}

TEST(PlaylistExtras, TheSuffixIsSplitOnlyWhenItNamesSomething) {
  // A bar splits only with an address before it and a name=value after it. "b" has no "=", so that
  // whole text stays the address.
  const char* cases[][3] = {
      {"http://h/a.m3u8|User-Agent=x", "http://h/a.m3u8", "User-Agent=x"},
      {"http://h/a|b", "http://h/a|b", ""},
      {"|User-Agent=x", "|User-Agent=x", ""},
      {"http://h/a?x=1", "http://h/a?x=1", ""},
  };
  for (const auto& c : cases) {
    std::string_view address, suffix;
    splitAddressSuffix(c[0], &address, &suffix);
    EXPECT_EQ(address, c[1]) << c[0];
    EXPECT_EQ(suffix, c[2]) << c[0];
  }
}

TEST(PlaylistExtras, TheHeaderOfSeveralPlaylistsJoinsTheirGuides) {
  EXPECT_EQ(playlistHeaderAttributes({}, ""), "");
  EXPECT_EQ(playlistHeaderAttributes({"x-tvg-url=\"a\" url-tvg=\"a\" tvg-shift=\"1\""}, ""),
            "x-tvg-url=\"a\" url-tvg=\"a\" tvg-shift=\"1\"");
  // With several playlists the guides merge under x-tvg-url in the order first seen: "a,b" and
  // then "b,c" give "a,b,c". The repeated tvg-shift is written once.
  EXPECT_EQ(playlistHeaderAttributes({"x-tvg-url=\"a,b\" tvg-shift=\"1\"", "url-tvg=\"b,c\"", "x-tvg-url=\"a,b\" tvg-shift=\"1\""}, ""),
            "x-tvg-url=\"a,b,c\" tvg-shift=\"1\"");
  // The user's guide address, where one is set, stands for the imported ones.
  EXPECT_EQ(playlistHeaderAttributes({"x-tvg-url=\"a\" m3uautoload=1"}, "http://mine/"),
            "x-tvg-url=\"http://mine/\" m3uautoload=1");
}

TEST(PlaylistExtras, ProbeOptionsTakeTheSourcesHeadersBeforeTheDefault) {
  EXPECT_EQ(probeMediaOptions({"A", "R"}, "D"), (std::vector<std::string>{":http-user-agent=A", ":http-referrer=R"}));
  // The default fills in for a missing agent only; the source's referrer stays.
  EXPECT_EQ(probeMediaOptions({"", "R"}, "D"), (std::vector<std::string>{":http-user-agent=D", ":http-referrer=R"}));
  EXPECT_TRUE(probeMediaOptions({}, "").empty());
}

}  // namespace
}  // namespace tivora
