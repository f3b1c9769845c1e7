/*
 * Checks the byte layout of index pages by encoding entries into a buffer, then reading raw bytes
 * or decoding them back. The tests go from the key encoding to a single entry, whole pages, prefix
 * sharing, overfull input and damaged bytes. Each test builds its own pages, so no state passes
 * between them and their order does not matter.
 */
#include "store/jet/index_page.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tivora::jet {
namespace {

using Page = std::array<uint8_t, kIndexPageSize>;

IndexEntry leafEntry(int32_t id, uint32_t page, uint8_t row) {
  IndexEntry e;
  e.key = longIndexKey(id);
  e.page = page;
  e.row = row;
  return e;
}

TEST(IndexPage, LongKeysSortLikeTheirValues) {
  const int32_t values[] = {INT32_MIN, -70000, -1, 0, 1, 255, 256, 65536, INT32_MAX};
  for (std::size_t i = 0; i + 1 < std::size(values); ++i) {
    EXPECT_LT(longIndexKey(values[i]), longIndexKey(values[i + 1])) << values[i];
    int32_t back = 0;
    ASSERT_TRUE(decodeLongIndexKey(longIndexKey(values[i]), back));
    EXPECT_EQ(back, values[i]);
  }
}

TEST(IndexPage, SingleLeafEntryHasTheAccessLayout) {
  IndexPage p;
  p.tdefPage = 0x2F;
  p.entries.push_back(leafEntry(1, 0x30, 0));
  Page buf;
  ASSERT_TRUE(encodeIndexPage(p, buf.data()).isOk());
  EXPECT_EQ(buf[0], 0x04);
  EXPECT_EQ(buf[1], 0x01);
  // Bytes 2 and 3 hold the free space, low byte first. The entry takes 5 key bytes, 3 page bytes
  // and 1 row byte, so 3616 - 9 = 3607 is stored as 17 0E.
  EXPECT_EQ(buf[2] | buf[3] << 8, 3616 - 9);
  EXPECT_EQ(buf[4], 0x2F);
  // The key is 7F, then the id high byte first with its sign bit flipped, so that negative ids
  // sort below positive ones bytewise. Page and row follow.
  const uint8_t expected[] = {0x7F, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x30, 0x00};
  EXPECT_EQ(std::memcmp(buf.data() + kIndexEntriesStart, expected, sizeof expected), 0);
  // Bit n of the bitmap marks an entry end at offset n: 9 is byte 1, bit 1.
  EXPECT_EQ(buf[kIndexBitmapStart + 1], 0x02);  // entry ends 9 bytes in
}

TEST(IndexPage, RoundTripsLeavesAndNodes) {
  IndexPage leaf;
  leaf.tdefPage = 7;
  leaf.prevPage = 11;
  leaf.nextPage = 12;
  for (int i = 0; i < 300; ++i) leaf.entries.push_back(leafEntry(i * 3, 100 + i / 50, uint8_t(i % 50)));

  IndexPage node;
  node.type = kIndexNodePage;
  node.tdefPage = 7;
  node.tailPage = 99;
  for (int i = 0; i < 40; ++i) {
    IndexEntry e = leafEntry(i * 1000, 200, uint8_t(i));
    e.child = 500 + uint32_t(i);
    node.entries.push_back(e);
  }
  IndexPage empty;
  empty.tdefPage = 7;

  for (const IndexPage* in : {&leaf, &node, &empty}) {
    Page buf;
    ASSERT_TRUE(encodeIndexPage(*in, buf.data()).isOk());
    IndexPage out;
    ASSERT_TRUE(decodeIndexPage(buf.data(), 5, out).isOk());
    EXPECT_EQ(out.type, in->type);
    EXPECT_EQ(out.prevPage, in->prevPage);
    EXPECT_EQ(out.nextPage, in->nextPage);
    EXPECT_EQ(out.tailPage, in->tailPage);
    ASSERT_EQ(out.entries.size(), in->entries.size());
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
      EXPECT_EQ(compareIndexEntries(out.entries[i], in->entries[i]), 0);
      EXPECT_EQ(out.entries[i].child, in->entries[i].child);
    }
    const std::size_t used = indexEntryBytes(in->type, in->entries);
    EXPECT_EQ(buf[2] | buf[3] << 8, int(kIndexMaxEntryBytes - used));
  }
}

TEST(IndexPage, SharedPrefixIsStoredOnce) {
  IndexPage p;
  for (int i = 1; i <= 3; ++i) p.entries.push_back(leafEntry(i, 0x30, uint8_t(i)));
  // Keys 1..3 share 7F 80 00 00: the later entries take 5 bytes each.
  EXPECT_EQ(indexEntryBytes(kIndexLeafPage, p.entries), 9u + 5u + 5u);
  Page buf;
  ASSERT_TRUE(encodeIndexPage(p, buf.data()).isOk());
  EXPECT_EQ(buf[24], 4);
}

TEST(IndexPage, RefusesEntriesThatDoNotFit) {
  IndexPage p;
  // The keys of ids 0 to 6327281 share just 7F 80, so the entries need 9 + 799 * 7 = 5602 bytes,
  // more than the 3616 a page holds.
  for (int i = 0; i < 800; ++i) p.entries.push_back(leafEntry(i * 7919, uint32_t(i), 0));
  Page buf;
  EXPECT_EQ(encodeIndexPage(p, buf.data()).code(), StatusCode::InvalidArgument);
}

TEST(IndexPage, BrokenPagesAreCorruptionNamingThePage) {
  IndexPage good;
  for (int i = 1; i <= 3; ++i) good.entries.push_back(leafEntry(i, 0x30, uint8_t(i)));
  Page base;
  ASSERT_TRUE(encodeIndexPage(good, base.data()).isOk());

  struct Case {
    const char* what;
    void (*spoil)(Page&);
  } cases[] = {
      {"data page type", [](Page& p) { p[0] = 0x01; }},
      {"prefix longer than the first entry", [](Page& p) { p[24] = 0x40; }},
      {"entry shorter than a row pointer", [](Page& p) {
         std::memset(p.data() + kIndexBitmapStart, 0, kIndexBitmapBytes);
         p[kIndexBitmapStart] = 0x04;  // first entry ends after 2 bytes
         // The stored prefix of 4 would itself be longer than this 2-byte entry; zeroing it leaves
         // the missing row pointer as the fault to be found.
         p[24] = 0;
       }},
  };
  for (const Case& c : cases) {
    Page bad = base;
    c.spoil(bad);
    IndexPage out;
    Status s = decodeIndexPage(bad.data(), 42, out);
    EXPECT_EQ(s.code(), StatusCode::Corruption) << c.what;
    EXPECT_EQ(s.page(), std::optional<uint32_t>(42)) << c.what;
  }
}

}  // namespace
}  // namespace tivora::jet
