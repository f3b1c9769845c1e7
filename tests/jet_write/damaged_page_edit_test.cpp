// Editing pages of files written elsewhere, when they are not laid out the
// way this engine writes them: what the fuzz targets found (the inputs are
// kept in tests/data/fuzz-found) and the small pages that show each fault.
// The sanitizer build runs these too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"
#include "store/jet/index_page.h"

namespace tivora::jet {
namespace {

PageBytes pageFile(const std::string& name) {
  std::ifstream in(std::string(TIVORA_TEST_DATA) + "/fuzz-found/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.size(), kPageSize) << name;
  PageBytes page{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), page.size()), page.begin());
  return page;
}

// A data page with the given slot words; each live row's bytes are filled
// with its slot number so that a row that was overwritten shows.
PageBytes dataPage(const std::vector<std::uint16_t>& words) {
  PageBytes page{};
  initDataPage(page, 1);
  putU16(&page[data_offset::kRowCount], static_cast<std::uint16_t>(words.size()));
  for (std::size_t i = 0; i < words.size(); ++i) putU16(&page[data_offset::kRowTable + 2 * i], words[i]);
  for (std::uint16_t i = 0; i < words.size(); ++i) {
    RowSlot s;
    if (dataPageSlot(page, 1, i, &s).isOk() && !s.deleted) std::fill(page.begin() + s.start, page.begin() + s.end, i);
  }
  putU16(&page[data_offset::kFreeSpace], 2000);
  return page;
}

std::vector<std::uint8_t> rowBytes(const PageBytes& page, std::uint16_t row) {
  RowSlot s;
  EXPECT_TRUE(dataPageSlot(page, 1, row, &s).isOk()) << "row " << row;
  return std::vector<std::uint8_t>(page.begin() + s.start, page.begin() + s.end);
}

TEST(DamagedPageEdit, ARowIsAddedOnlyWhereItReadsBack) {
  // The new row ends where the last slot starts, so a last slot that is not
  // the lowest row (a stray offset) leaves no room for one.
  struct Case {
    const char* what;
    PageBytes page;
    bool room;
  };
  const Case cases[] = {
      {"rows in order", dataPage({4000, 3900}), true},
      {"deleted last slot, emptied", dataPage({4000, 0x8000 | 4000}), true},
      {"deleted last slot, stray offset", dataPage({4000, 3900, 0x8000 | 10}), false},
      {"last slot past the page", dataPage({4000, 0x1109}), false},
      {"found by the fuzzer", pageFile("data_page_last_slot_not_lowest.bin"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageBytes page = c.page;
    const std::uint8_t row[40] = {7};
    EXPECT_EQ(dataPageHasRoom(page, sizeof row), c.room);
    std::uint16_t added = 0;
    if (!dataPageAddRow(page, 1, row, sizeof row, &added).isOk()) continue;
    EXPECT_EQ(rowBytes(page, added), std::vector<std::uint8_t>(row, row + sizeof row));
  }
}

TEST(DamagedPageEdit, ReplacingARowKeepsARowOfAnEarlierSlotLyingLower) {
  // Slot 2 is deleted with an offset into slot 0's old space, so slot 3 lies
  // above slot 1: growing slot 3 in place would run over slot 1.
  PageBytes page = dataPage({0x8000 | 3000, 2000, 0x8000 | 3500, 3400});
  const std::vector<std::uint8_t> before = rowBytes(page, 1);
  const std::vector<std::uint8_t> bigger(1000, 0xAB);
  ASSERT_TRUE(dataPageReplaceRow(page, 1, 3, bigger.data(), bigger.size()).isOk());
  EXPECT_EQ(rowBytes(page, 1), before);
  EXPECT_EQ(rowBytes(page, 3), bigger);
}

TEST(DamagedPageEdit, ReplacingARowNeverWritesPastThePage) {
  // Slot 0 starts past the end of the page (the offset field holds 13 bits).
  PageBytes page = dataPage({5000, 4000});
  const std::uint8_t row[10] = {};
  EXPECT_FALSE(dataPageReplaceRow(page, 1, 1, row, sizeof row).isOk());
}

TEST(DamagedPageEdit, IndexEntriesOutOfOrderKeepTheirKeys) {
  IndexPage found;
  const PageBytes bytes = pageFile("index_page_unsorted.bin");
  ASSERT_TRUE(decodeIndexPage(bytes.data(), 7, found).isOk());

  // The first and last keys share a prefix the middle one lacks; the middle
  // entry, pointer included, is shorter than that prefix.
  IndexPage small;
  small.entries = {{"abcdefgh1", 1, 0, 0}, {"x", 1, 1, 0}, {"abcdefgh2", 1, 2, 0}};

  for (const IndexPage* in : {&found, &small}) {
    PageBytes out{};
    ASSERT_TRUE(encodeIndexPage(*in, out.data()).isOk());
    IndexPage back;
    ASSERT_TRUE(decodeIndexPage(out.data(), 7, back).isOk());
    ASSERT_EQ(back.entries.size(), in->entries.size());
    for (std::size_t i = 0; i < back.entries.size(); ++i) {
      EXPECT_EQ(back.entries[i].key, in->entries[i].key) << i;
      EXPECT_EQ(back.entries[i].row, in->entries[i].row) << i;
    }
  }
}

}  // namespace
}  // namespace tivora::jet
