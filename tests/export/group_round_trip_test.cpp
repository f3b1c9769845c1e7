// Groups from import to export and back: a text list with group lines and a
// playlist with group-title go into a store (the companion's import run),
// out again as text and as a playlist from the store's rows and sidecar,
// and back into fresh stores with the same sources, groups and order.
#include <gtest/gtest.h>

#include "common/gbk.h"
#include "export/text_export.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/export/export_test_util.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

using namespace exporttest;

// Sends source lists through import, store and export and back, comparing names, addresses, groups
// and order at the end. importInto() makes a store and returns its path, sourcesOf() reads that
// store with its groups, and exported() turns it into text or playlist bytes that can be imported
// again. Helpers take GBK for import but give UTF-8 back, so expectations are plain literals. The
// sink only gathers the import's texts. The last test skips the store and feeds rows straight to
// the export builders.
class QuietSink final : public ImportSink {
 public:
  void status(const std::string& text) override { texts.push_back(text); }
  void message(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

struct Source {
  std::string name, address, group;  // UTF-8
  // Compares all three members, so comparing two vectors of sources also checks their order and
  // length.
  bool operator==(const Source&) const = default;
};
// Found by gtest through the argument's namespace; a failed comparison then prints readable
// sources instead of raw bytes.
void PrintTo(const Source& s, std::ostream* os) { *os << s.name << " | " << s.address << " | " << s.group; }

class GroupRoundTrip : public ::testing::Test {
 protected:
  // A fresh store; the working text `text` imported into it.
  std::string importInto(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name + ".mdb");
    // EXPECT is used in these helpers because ASSERT returns without a value, which does not
    // compile in a function that returns one.
    EXPECT_TRUE(writeStoreTemplate(path));
    DbConnection store;
    EXPECT_TRUE(openSourceStore(store, path));
    QuietSink sink;
    const ImportOutcome outcome = runTextImport(store, text, sink);
    EXPECT_TRUE(outcome.status);
    EXPECT_TRUE(outcome.extras) << utf8FromGbk(outcome.extras.text());
    // Closed before the path is handed on, since the other helpers open the same store on a
    // connection of their own.
    store.Close();
    return path;
  }

  // The sources of a store as the program sees them: rows in ID order, each
  // with its group from the sidecar.
  static std::vector<Source> sourcesOf(const std::string& path) {
    DbConnection store;
    EXPECT_TRUE(openSourceStore(store, path));
    std::vector<SourceRecord> records;
    EXPECT_TRUE(SourceRepository(store).loadAll(&records));
    SourceGroups groups;
    EXPECT_TRUE(sidecarLoadGroups(store, &groups));
    std::vector<Source> out;
    for (const SourceRecord& r : records) {
      // The group is looked up by ID and address together, as it is kept apart from the row in the
      // sidecar.
      out.push_back({utf8FromGbk(r.name), utf8FromGbk(r.address), utf8FromGbk(std::string(groups.groupOf(r.id, r.address)))});
    }
    store.Close();
    return out;
  }

  // The store's rows exported the way the companion does it.
  static std::string exported(const std::string& path, bool playlist) {
    DbConnection store;
    EXPECT_TRUE(openSourceStore(store, path));
    StoreRowSource rows(store);
    std::string bytes;
    long long count = 0;
    const ExportFilter all{ExportSelection::AllRows, {}};
    EXPECT_TRUE(playlist ? buildPlaylistExport(rows, all, &bytes, &count)
                         : buildTextExport(rows, all, g(","), &bytes, &count));
    // Reading the groups has its own status, asked after the build has gone through the rows; a
    // successful build alone would not show that the groups were read.
    EXPECT_TRUE(rows.groupsStatus());
    store.Close();
    return bytes;
  }

  test::TempDir dir_;
};

TEST_F(GroupRoundTrip, ATextListWithThreeGroupsComesBackTheSame) {
  const std::string list =
      "无分组,http://0/a\r\n"
      "央视频道,#genre#\r\n"
      "CCTV1,http://a/1.m3u8$线路156#http://b/play/1.m3u8\r\n"
      "CCTV2,rtmp://c/live/2\r\n"
      "卫视频道,#genre#\r\n"
      "湖南卫视,https://h/1$高清\r\n"
      "地方,台,#genre#\r\n"
      "北京新闻,udp://@239.0.0.1:1234\r\n";
  const std::vector<Source> expected = {
      {"无分组", "http://0/a", ""},
      {"CCTV1", "http://a/1.m3u8$线路156", "央视频道"},
      {"CCTV1", "http://b/play/1.m3u8", "央视频道"},
      {"CCTV2", "rtmp://c/live/2", "央视频道"},
      {"湖南卫视", "https://h/1$高清", "卫视频道"},
      {"北京新闻", "udp://@239.0.0.1:1234", "地方,台"},
  };
  const std::string first = importInto("first", g(list));
  ASSERT_EQ(sourcesOf(first), expected);

  const std::string text = exported(first, false);
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "无分组,http://0/a\r\n"
            "央视频道,#genre#\r\nCCTV1,http://a/1.m3u8$线路156\r\nCCTV1,http://b/play/1.m3u8\r\nCCTV2,rtmp://c/live/2\r\n"
            "卫视频道,#genre#\r\n湖南卫视,https://h/1$高清\r\n"
            "地方,台,#genre#\r\n北京新闻,udp://@239.0.0.1:1234\r\n");
  EXPECT_EQ(sourcesOf(importInto("from-text", decodeImportText(text, TextEncodingChoice::Utf8))), expected);

  const std::string m3u = exported(first, true);
  // The playlist's address line is the one a player opens; the label
  // rides in an attribute of ours and comes back on import.
  EXPECT_NE(m3u.find("#EXTINF:-1 group-title=\"央视频道\" tivora-line=\"线路156\",CCTV1\nhttp://a/1.m3u8\n"),
            std::string::npos)
      << m3u;
  EXPECT_NE(m3u.find("#EXTINF:-1,无分组\nhttp://0/a\n"), std::string::npos) << m3u;
  EXPECT_EQ(sourcesOf(importInto("from-m3u", decodeImportText(playlistEntryLines(m3u), TextEncodingChoice::Utf8))),
            expected);
}

TEST_F(GroupRoundTrip, APlaylistWithGroupTitlesComesBackTheSame) {
  const std::string m3u =
      "#EXTM3U\n"
      "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1\nhttp://h/1#http://h/1b\n"
      "#EXTINF:-1 group-title=\"卫视\",湖南卫视\nhttp://h/3$线路1\n"
      "#EXTINF:-1 group-title=\"央视\",CCTV-2\nhttp://h/2\n"
      "#EXTINF:-1,无分组\nhttp://h/4\n";
  // 央视 comes before and after 卫视 on purpose, so an import or export that gathered equal groups
  // together would change the order and fail.
  const std::vector<Source> expected = {
      {"CCTV-1", "http://h/1", "央视"}, {"CCTV-1", "http://h/1b", "央视"}, {"湖南卫视", "http://h/3$线路1", "卫视"},
      {"CCTV-2", "http://h/2", "央视"}, {"无分组", "http://h/4", ""},
  };
  const std::string first = importInto("first", decodeImportText(playlistEntryLines(m3u), TextEncodingChoice::Utf8));
  ASSERT_EQ(sourcesOf(first), expected);
  // A playlist keeps the order whole.
  EXPECT_EQ(sourcesOf(importInto("again",
                                 decodeImportText(playlistEntryLines(exported(first, true)), TextEncodingChoice::Utf8))),
            expected);
  // A text file puts the rows without a group first; the groups and the
  // order within them stay.
  const std::vector<Source> textOrder = {expected[4], expected[0], expected[1], expected[2], expected[3]};
  EXPECT_EQ(sourcesOf(importInto("text", decodeImportText(exported(first, false), TextEncodingChoice::Utf8))),
            textOrder);
}

TEST(GroupExport, GroupLinesAndGroupTitlesFromTheRowSource) {
  // Once 乙, which has no group, moves to the front of the text file, 甲 and 丙 stand together under
  // one group line. 丁 still separates them from 戊, so 组一 is written a second time.
  ListRows rows({
      {"甲", "http://a", "", "", false, "组一"},
      {"乙", "http://b", "", "", false, ""},
      {"丙", "http://c", "", "", false, "组一"},
      {"丁", "http://d", "", "", false, "组\"二"},
      {"戊", "http://e", "", "", false, "组一"},
  });
  std::string bytes;
  long long count = 0;
  ASSERT_TRUE(buildTextExport(rows, {ExportSelection::AllRows, {}}, g(" "), &bytes, &count));
  // Counts sources only; the three group lines are not included.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(bytes, "\xEF\xBB\xBF乙 http://b\r\n组一,#genre#\r\n甲 http://a\r\n丙 http://c\r\n组\"二,#genre#\r\n丁 http://d\r\n"
                   "组一,#genre#\r\n戊 http://e\r\n");
  ASSERT_TRUE(buildPlaylistExport(rows, {ExportSelection::AllRows, {}}, &bytes, &count));
  // Rows keep their order here, since the group is written on the entry itself. The double quote
  // in 组"二 becomes a single one because the attribute value stands in double quotes; the text
  // export keeps it as it is.
  EXPECT_EQ(bytes,
            "#EXTM3U\n#EXTINF:-1 group-title=\"组一\",甲\nhttp://a\n#EXTINF:-1,乙\nhttp://b\n"
            "#EXTINF:-1 group-title=\"组一\",丙\nhttp://c\n#EXTINF:-1 group-title=\"组'二\",丁\nhttp://d\n"
            "#EXTINF:-1 group-title=\"组一\",戊\nhttp://e\n");
}

}  // namespace
}  // namespace tivora
