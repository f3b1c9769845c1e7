/*
 * Checks reading XMLTV guides: summarising them, matching their channels to list names, parsing
 * their times, and cutting out the part for chosen channels or a time window. Most tests write a
 * guide into a temporary folder through the fixture, plain or gzip-compressed, and hand its path
 * to the reader. The large generated guide has a regular layout, so expected counts follow from
 * arithmetic. Small handwritten guides cover markup and overlap cases. Damaged input must give an
 * error and leave no partial result.
 */
#include "common/channels/guide_reader.h"

#include <gtest/gtest.h>
#include <libxml/xmlreader.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/channels/channel_name.h"
#include "common/gbk.h"

namespace tivora {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// A guide of 1,000 channels and 100,000 programmes: a few real names, two
// channels whose names give one channel, the rest numbered.
std::string makeGuide() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n";
  auto channel = [&](const std::string& id, const std::string& name) {
    xml += "  <channel id=\"" + id + "\">\n    <display-name lang=\"zh\">" + name + "</display-name>\n  </channel>\n";
  };
  channel("CCTV1.cn", "CCTV-1 综合");
  channel("HunanTV.cn", "湖南衛視");
  channel("Jade.hk", "翡翠台");
  channel("Local1.tv", "本地台");
  channel("Local2.tv", "本地台 HD");
  for (int i = 5; i < 1000; ++i) channel("c" + std::to_string(i) + ".tv", "Channel " + std::to_string(i));
  const char* const ids[] = {"CCTV1.cn", "HunanTV.cn", "Jade.hk", "Local1.tv", "Local2.tv"};
  for (int i = 0; i < 100000; ++i) {
    // Programme i goes to channel i % 1000 in run i / 1000, and the run sets the hour: i = 5500
    // gives c500.tv at 05:00 to 05:30. There are 100 runs on the same date, so hours 0 to 3 occur
    // five times per channel and the others four times.
    const int c = i % 1000;
    const std::string id = c < 5 ? ids[c] : "c" + std::to_string(c) + ".tv";
    const int hour = (i / 1000) % 24;
    const std::string h = (hour < 10 ? "0" : "") + std::to_string(hour);
    xml += "  <programme start=\"20270102" + h + "0000 +0800\" stop=\"20270102" + h + "3000 +0800\" channel=\"" + id +
           "\">\n    <title lang=\"zh\">节目 &amp; " + std::to_string(i) + "</title>\n  </programme>\n";
  }
  xml += "</tv>\n";
  return xml;
}

// Gives each test its own folder. `rmdir` removes only an empty folder, so files must be made
// through `write`, which records them for removal.
class GuideReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tivora-guide-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // A name written twice is listed twice; the second removal simply fails and does no harm.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  // Writes `bytes` under `name` and returns the full path; an earlier file of that name is
  // replaced. The checks inside are EXPECT, since ASSERT returns without a value and cannot be
  // used in a function that returns a string.
  std::string write(const std::string& name, const std::string& bytes, bool gzip) {
    const std::string path = dir_ + "/" + name;
    files_.push_back(path);
    if (gzip) {
      gzFile f = gzopen(path.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      EXPECT_EQ(gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
      // Closing writes out what zlib still buffers; without it the reader would meet a truncated
      // file.
      gzclose(f);
    } else {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before its path is returned.
      std::ofstream(path, std::ios::binary) << bytes;
    }
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(GuideReader, ReadsAndMatchesPlainAndCompressed) {
  const std::string xml = makeGuide();
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "xml.gz" : "xml");
    GuideSummary guide;
    std::string error;
    ASSERT_TRUE(readGuideSummary(write(gzip ? "guide.xml.gz" : "guide.xml", xml, gzip), &guide, &error))
        << utf8FromGbk(error);
    ASSERT_EQ(guide.channels.size(), 1000u);
    EXPECT_EQ(guide.programmes, 100000);
    EXPECT_EQ(guide.channels[1].id, "HunanTV.cn");
    ASSERT_EQ(guide.channels[1].displayNames.size(), 1u);
    // Guide names stay in UTF-8 and are compared directly, while `error` is GBK and needs
    // converting for display.
    EXPECT_EQ(guide.channels[1].displayNames[0], "湖南衛視");

    const GuideIndex index(guide);
    // Follows the two steps of a real lookup: the list name becomes a channel name, then the index
    // is asked with that name and the id.
    auto matchOf = [&](const char* name, const char* tvgId) {
      return index.match(channelOf(g(name), tvgId, nullptr).name, tvgId);
    };
    const GuideMatch byId = matchOf("随便什么名字", "cctv1.CN");  // ids compare without letter case
    EXPECT_EQ(byId.kind, GuideMatchKind::Matched);
    EXPECT_EQ(byId.guideId, "CCTV1.cn");
    EXPECT_EQ(matchOf("CCTV1高清", "").guideId, "CCTV1.cn");
    EXPECT_EQ(matchOf("湖南卫视 HD", "").guideId, "HunanTV.cn");
    EXPECT_EQ(matchOf("翡翠臺", "").guideId, "Jade.hk");
    // Neither name is a known channel, yet "channel-500 [Geo-blocked]" and the guide's "Channel
    // 500" fold to the same key.
    EXPECT_EQ(matchOf("channel-500 [Geo-blocked]", "").guideId, "c500.tv");
    // 本地台 and 本地台 HD give one channel name, so two guide ids fit. Both are reported, in guide
    // order, instead of one being picked.
    const GuideMatch two = matchOf("本地台", "");
    EXPECT_EQ(two.kind, GuideMatchKind::TwoCandidates);
    EXPECT_EQ(two.candidates, (std::vector<std::string>{"Local1.tv", "Local2.tv"}));
    EXPECT_EQ(matchOf("无此台", "").kind, GuideMatchKind::NoEntry);
    EXPECT_EQ(matchOf("CCTV-5+", "").kind, GuideMatchKind::NoEntry);
  }
}

TEST_F(GuideReader, ABrokenGuideIsAnErrorNotAHalfList) {
  const std::string whole = makeGuide();
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Half of the large guide ends well inside the programmes, when the 1,000 channels have already
  // been read; they must still be dropped. The HTML case is well-formed XML with the wrong root
  // element.
  const Case cases[] = {
      {"cut off", whole.substr(0, whole.size() / 2)},
      {"not XMLTV", "<?xml version=\"1.0\"?><html><body/></html>"},
      {"empty", ""},
      {"not XML", "CCTV-1,http://a/1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GuideSummary guide;
    std::string error;
    EXPECT_FALSE(readGuideSummary(write("bad.xml", c.bytes, false), &guide, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(guide.channels.empty());
  }
  GuideSummary guide;
  std::string error;
  // A path with no file behind it fails in the same way, with a message.
  EXPECT_FALSE(readGuideSummary(dir_ + "/none.xml", &guide, &error));
  EXPECT_FALSE(error.empty());
}


TEST(XmltvTime, ReadsTheZoneAndRefusesWhatIsNoTime) {
  long long t = 0;
  ASSERT_TRUE(xmltvTime("20270102083000 +0800", &t));
  EXPECT_EQ(t, 1798849800LL);  // 2027-01-02 00:30:00 UTC
  // Without a zone the time is taken as UTC.
  ASSERT_TRUE(xmltvTime("20270102003000", &t));
  EXPECT_EQ(t, 1798849800LL);
  // Seconds may be left out. A zone behind UTC is added: 00:30 at -0130 is 02:00 UTC, 5400 seconds
  // after 00:30.
  ASSERT_TRUE(xmltvTime("202701020030 -0130", &t));
  EXPECT_EQ(t, 1798849800LL + 5400);
  // In order: nothing, a year alone, month 13, a letter among the digits, a zone without its sign,
  // and a zone without minutes.
  for (const char* bad : {"", "2027", "20271302003000", "2027010200300x", "20270102003000 0800", "20270102003000 +08"}) {
    EXPECT_FALSE(xmltvTime(bad, &t)) << bad;
  }
}

// The part of the guide a served list gives: only the served channels, and
// their programmes in the time asked for, as a guide the XMLTV validator
// accepts.
TEST_F(GuideReader, ThePartForServedChannelsIsAValidGuide) {
  const std::string xml = makeGuide();
  long long from = 0;
  long long to = 0;
  // The window is 05:00 to 10:00 in the guide's own zone.
  ASSERT_TRUE(xmltvTime("20270102050000 +0800", &from));
  ASSERT_TRUE(xmltvTime("20270102100000 +0800", &to));
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "xml.gz" : "xml");
    const std::string source = write(gzip ? "all.xml.gz" : "all.xml", xml, gzip);
    std::string part;
    std::string error;
    ASSERT_TRUE(guideForChannels(source, {"HunanTV.cn", "c500.tv", "c999.tv"}, from, to, &part, &error))
        << utf8FromGbk(error);
    // The part is read back with the same reader, so its channels and programmes can be counted as
    // for any other guide.
    const std::string out = write("part.xml", part, false);
    GuideSummary guide;
    ASSERT_TRUE(readGuideSummary(out, &guide, &error));
    ASSERT_EQ(guide.channels.size(), 3u);
    EXPECT_EQ(guide.channels[0].id, "HunanTV.cn");
    EXPECT_EQ(guide.channels[0].displayNames, std::vector<std::string>{"湖南衛視"});
    // Hour 4 ends at 04:30, before the window, while hour 10 starts exactly at its end and is
    // kept. That makes 6 hours in 4 runs, 24 for each of the 3 channels.
    EXPECT_EQ(guide.programmes, 3 * 24);  // hours 5 to 10 of each day's run, four runs
    EXPECT_EQ(part.find("channel=\"c501.tv\""), std::string::npos);
    const std::string command =
        "tv_validate_file --dtd-file /usr/share/xmltv/xmltv.dtd " + out + " >/dev/null 2>&1";
    // Needs the `tv_validate_file` tool and the DTD at this path; where either is absent the
    // command returns non-zero and the test fails.
    EXPECT_EQ(std::system(command.c_str()), 0) << part.substr(0, 2000);
  }
  std::string part;
  std::string error;
  // The first 5,000 bytes end in the channel list, after c5.tv was given whole; even so, nothing
  // of it may be handed out.
  EXPECT_FALSE(guideForChannels(write("cut.xml", xml.substr(0, 5000), false), {"c5.tv"}, from, to, &part, &error));
  EXPECT_TRUE(part.empty());
  EXPECT_FALSE(error.empty());
}
// The part written piece by piece holds each kept element exactly as
// libxml2 gives it (xmlTextReaderReadOuterXml), whatever the guide holds:
// escapes, character references, xml:lang, comments, CDATA, entities,
// namespaces, with and without a declared encoding; and a channel given
// after programmes (out of XMLTV's order) still comes before them.
TEST_F(GuideReader, ThePartHoldsEachElementAsLibxml2WritesIt) {
  // Escaped control characters matter here: an XML parser turns a raw tab or line break in an
  // attribute into a space, so `&#9;`, `&#10;` and `&#13;` survive a second reading only if they
  // are written as references again.
  const std::string body =
      "<!DOCTYPE tv [<!ENTITY me \"Mine\">]>\n<tv xmlns:x=\"urn:x\">\n"
      "<channel id=\"a\"><display-name xml:lang=\"zh\" note=\"中 &quot;q&quot; &#9;&#10;&#13;&lt;&gt;&amp;'\">"
      "中文 &amp; &#13; &#x4E2D; &lt;&gt; \"'</display-name><icon src=\"x\"></icon><url/></channel>\n"
      "<channel id=\"skip\"><display-name>no</display-name></channel>\n"
      "<channel id=\"b\"><!-- c --><display-name>&me;</display-name></channel>\n"
      "<programme start=\"20270102100000 +0800\" channel=\"a\"><title a=\"b\">t</title>\n  <desc>\n multi\n</desc>"
      "</programme>\n"
      "<channel id=\"c\"><display-name><![CDATA[a<b]]></display-name><x:foo x:bar=\"1\"/></channel>\n"
      "<programme start=\"20270102110000 +0800\" channel=\"b\"><title>&me; x</title></programme>\n"
      "<programme start=\"20270102120000 +0800\" channel=\"c\"><title>c</title></programme>\n"
      "<programme start=\"20270102120000 +0800\" channel=\"skip\"><title>c</title></programme>\n</tv>\n";
  // The window spans the whole day, so the kept programmes all start inside it and only the
  // channel id decides what is left out.
  long long from = 0;
  long long to = 0;
  ASSERT_TRUE(xmltvTime("20270102000000 +0800", &from));
  ASSERT_TRUE(xmltvTime("20270103000000 +0800", &to));
  for (const char* declaration : {"<?xml version=\"1.0\"?>\n", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"}) {
    SCOPED_TRACE(declaration);
    const std::string source = write("edge.xml", declaration + body, false);
    // What libxml2 itself gives for each kept element, channels first.
    std::string channels;
    std::string programmes;
    xmlTextReaderPtr reader = xmlReaderForFile(source.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT);
    ASSERT_NE(reader, nullptr);
    int result = xmlTextReaderRead(reader);
    while (result == 1) {
      // Depth 1 is a direct child of the root: a channel or a programme.
      if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(reader) == 1) {
        const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
        // A channel carries its own id, while a programme names its channel in the "channel"
        // attribute. The returned string belongs to the caller and is freed below.
        xmlChar* id = xmlTextReaderGetAttribute(reader, BAD_CAST(name == "channel" ? "id" : "channel"));
        const bool kept = id != nullptr && std::string(reinterpret_cast<const char*>(id)) != "skip";
        xmlFree(id);
        if (kept) {
          xmlChar* xml = xmlTextReaderReadOuterXml(reader);
          (name == "channel" ? channels : programmes) += "  " + std::string(reinterpret_cast<const char*>(xml)) + "\n";
          xmlFree(xml);
        }
        // Reading the outer XML does not move the reader. This steps over the whole subtree to the
        // next sibling, whereas the plain read below would go into its children.
        result = xmlTextReaderNext(reader);
      } else {
        result = xmlTextReaderRead(reader);
      }
    }
    xmlFreeTextReader(reader);
    // 0 is the regular end of the document and -1 a parse error, which would leave the expected
    // text incomplete.
    ASSERT_EQ(result, 0);
    std::string part;
    std::string error;
    ASSERT_TRUE(guideForChannels(source, {"a", "b", "c"}, from, to, &part, &error)) << utf8FromGbk(error);
    EXPECT_EQ(part, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
                    "<tv generator-info-name=\"Tivora\">\n" +
                        channels + programmes + "</tv>\n");
    // The prefixed element must appear with no namespace declaration added to its own tag.
    EXPECT_NE(part.find("<x:foo x:bar=\"1\"/>"), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace tivora

namespace tivora {
namespace {

// The programmes around a time: those overlapping the window, by their
// zones, in start order; one without a stop ends where the next starts.
TEST_F(GuideReader, TheWindowKeepsWhatOverlapsItInStartOrder) {
  long long from = 0;
  ASSERT_TRUE(xmltvTime("20270102100000 +0000", &from));
  // The window is 10:00 to 13:00 UTC, and the programmes below use several zones to show that
  // comparison is by UTC.
  const long long to = from + 3 * 3600;
  const std::string xml =
      "<tv><channel id=\"a\"><display-name>A</display-name></channel>\n"
      // 09:00-10:00 UTC: ends as the window opens, left out.
      "<programme start=\"20270102170000 +0800\" stop=\"20270102180000 +0800\" channel=\"a\"><title>early</title></programme>\n"
      // 12:30 UTC, no stop: ends at the next one's start (listed before it).
      "<programme start=\"20270102123000 +0000\" channel=\"a\"><title>open</title><title>second</title></programme>\n"
      // 09:30-10:30 UTC: overlaps the start.
      "<programme start=\"20270102043000 -0500\" stop=\"20270102053000 -0500\" channel=\"a\"><title>on</title></programme>\n"
      "<programme start=\"20270102133000 +0000\" stop=\"20270102140000 +0000\" channel=\"a\"><title>late</title></programme>\n"
      // 13:00 UTC is the window's end: starts after it, left out.
      "<programme start=\"20270102140000 +0000\" stop=\"20270102150000 +0000\" channel=\"b\"/>\n"
      "</tv>\n";
  GuideWindow window;
  std::string why;
  // The file is compressed although its name ends in .xml, so the reader cannot go by the name.
  ASSERT_TRUE(readGuideWindow(write("w.xml", xml, true), from, to, &window, &why)) << why;
  EXPECT_EQ(window.summary.channels.size(), 1u);
  // The summary counts the whole guide, including programmes outside the window and the one for
  // channel b, which has no channel element.
  EXPECT_EQ(window.summary.programmes, 5);
  ASSERT_EQ(window.programmes.size(), 1u);
  const std::vector<GuideProgramme>& a = window.programmes["a"];
  // "on" comes first although it is listed after "open": it starts at 09:30 UTC, half an hour
  // before the window, and "open" at 12:30. Of the two titles "open" has, the first is used.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].title, "on");
  EXPECT_EQ(a[0].startUtc, from - 1800);
  EXPECT_EQ(a[0].stopUtc, from + 1800);
  EXPECT_EQ(a[1].title, "open");
  EXPECT_EQ(a[1].startUtc, from + 9000);
  EXPECT_EQ(a[1].stopUtc, 0);  // "late" starts after the window: nothing gives its end
  // `window` still holds the result of the successful read, so the check below shows that a
  // failure clears it.
  EXPECT_FALSE(readGuideWindow(write("cut.xml", xml.substr(0, xml.size() / 2), false), from, to, &window, &why));
  EXPECT_TRUE(window.programmes.empty());
}

}  // namespace
}  // namespace tivora
