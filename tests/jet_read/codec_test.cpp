// Codecs on their own: each encode is checked against its decode and, where
// the bytes are known from real files, against those bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"
#include "store/jet/database.h"
#include "store/jet/header_page.h"
#include "store/jet/long_value.h"
#include "store/jet/table_def.h"
#include "store/jet/text_codec.h"
#include "store/jet/usage_map.h"

namespace tivora::jet {
namespace {

// Exercises the storage layer from the bottom up: text, header page, pager, usage maps, data pages
// and rows, long values, and table definitions. Most tests encode into a page or byte vector,
// check chosen bytes, decode again, then damage one field and expect Corruption naming the page.
// Where a codec needs pages, a Pager over a MemoryFile supplies them, so no disk is touched.
// Sample files come in where the layout has to match what other programs wrote.
std::string samplePath(const std::string& name) { return std::string(TIVORA_TEST_DATA) + "/jet4-samples/" + name; }

// Takes ints so that character literals and hex values can share one list; each is cut to its low
// byte.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// ---- text ----------------------------------------------------------------

struct TextCase {
  const char* label;
  std::u16string text;
  // The column's setting, not a promise: the encoder still writes plain UTF-16 when compressing
  // gains nothing.
  bool compress;
  std::vector<std::uint8_t> expected;  // empty: only the round trip is checked
};

TEST(TextCodec, EncodesAsReadersExpectAndRoundTrips) {
  // Compressed text starts with FF FE, and a 00 byte switches between one-byte and two-byte
  // characters. The abc/def case takes 2+3+1+4+1+3 = 14 bytes against 16 plain, so it is
  // compressed; the ab/cd case takes 12 against 12 and stays plain. U+4E00 has a low byte of 00,
  // which would read as a switch. Text that itself starts with U+FEFF would look compressed if
  // written plain, so it gets the mark even in an uncompressed column.
  const std::vector<TextCase> cases = {
      {"ascii compressed", u"One", true, bytesOf({0xFF, 0xFE, 'O', 'n', 'e'})},
      {"ascii in an uncompressed column", u"One", false, bytesOf({'O', 0, 'n', 0, 'e', 0})},
      {"latin-1 compresses", u"ümlaut", true, bytesOf({0xFF, 0xFE, 0xFC, 'm', 'l', 'a', 'u', 't'})},
      {"CJK alone stays plain (not shorter)", u"电视", true, bytesOf({0x35, 0x75, 0xC6, 0x89})},
      {"mixed runs", u"abc电视def", true,
       bytesOf({0xFF, 0xFE, 'a', 'b', 'c', 0x00, 0x35, 0x75, 0xC6, 0x89, 0x00, 'd', 'e', 'f'})},
      {"mixed but not shorter stays plain", u"ab电视cd", true, {}},
      {"low byte 00 forbids compression", u"abcdef一", true,
       bytesOf({'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 0x00, 0x4E})},
      {"empty", u"", true, {}},
      {"leading byte-order mark", u"\uFEFFhi", false, bytesOf({0xFF, 0xFE, 0x00, 0xFF, 0xFE, 0x00, 'h', 'i'})},
      {"long value beyond the compression limit", std::u16string(1500, u'x'), true, {}},
      {"URL", u"http://example.com/live/频道1.m3u8", true, {}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::uint8_t> enc = encodeText(c.text, c.compress);
    if (!c.expected.empty()) {
      // Compared only when bytes are listed; the round trip below runs for all cases.
      EXPECT_EQ(enc, c.expected);
    }
    const std::u16string dec = decodeText(enc.data(), enc.size());
    // The leading mark case: U+FEFF is kept exactly.
    EXPECT_EQ(dec, c.text);
    if (c.text.size() > kMaxCompressedChars) {
      // Past the limit the text must be plain, two bytes a character, even though 1500 letters x
      // would halve in size.
      EXPECT_EQ(enc.size(), c.text.size() * 2);
    }
  }
}

TEST(TextCodec, DecodesOddAndTruncatedInputWithoutOverrun) {
  // A character whose second byte is missing is dropped. In the second case the 00 switches to
  // two-byte mode and the lone 0x35 that follows cannot form a character, so only the a remains.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::u16string>> cases = {
      {bytesOf({'a', 0, 'b'}), u"a"},                   // odd length, plain
      {bytesOf({0xFF, 0xFE, 'a', 0x00, 0x35}), u"a"},   // two-byte mode cut short
      {bytesOf({0xFF, 0xFE}), u""},                     // mark only
      {bytesOf({0xFF, 0xFE, 0x00, 0x00, 'z'}), u"z"},   // toggles twice
  };
  for (const auto& [in, out] : cases) {
    // A copy into an exact-size heap buffer lets the sanitizer catch overruns.
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[in.size()]);
    std::memcpy(buf.get(), in.data(), in.size());
    EXPECT_EQ(decodeText(buf.get(), in.size()), out);
  }
}

// ---- header ----------------------------------------------------------------

TEST(HeaderPage, MaskIsTheKnownKeystreamAndAnInvolution) {
  // XOR with zero leaves the keystream visible, which is why the page starts out empty.
  std::uint8_t page[kPageSize] = {};
  applyHeaderMask(page);
  // Zero bytes masked show the keystream itself: its first and last bytes
  // are known from published readers.
  EXPECT_EQ(page[0x18], 0xB5);
  EXPECT_EQ(page[0x19], 0x6F);
  EXPECT_EQ(page[0x1A], 0x03);
  EXPECT_EQ(page[0x1B], 0x62);
  EXPECT_EQ(page[0x96], 0x62);
  EXPECT_EQ(page[0x97], 0xD4);
  // The mask covers 0x18 through 0x97, 128 bytes; the neighbours on both sides must stay
  // untouched.
  EXPECT_EQ(page[0x17], 0);
  EXPECT_EQ(page[0x98], 0);
  // XOR with the same stream twice cancels out, so one function both masks and unmasks.
  applyHeaderMask(page);
  for (std::uint8_t b : page) ASSERT_EQ(b, 0);
}

TEST(HeaderPage, NewHeaderDecodesWithNoPasswordAndKeepsFields) {
  HeaderPage h;
  h.sortOrder = SortOrder{1033, 0, 0};
  h.creationDate = 46000.75;
  std::uint8_t page[kPageSize];
  initHeaderPage(h, page);
  // The password area holds the date mask even without a password.
  const auto mask = passwordMask(h.creationDate);
  EXPECT_EQ(std::memcmp(page + header_offset::kPassword, mask.data(), mask.size()), 0);
  // The mask is built from the whole days of the creation date: 46000.75 gives 46000 in its first
  // four bytes. An empty password XORed with the mask leaves the mask itself.
  EXPECT_EQ(getU32(page + header_offset::kPassword), 46000u);
  HeaderPage back;
  // The page is decoded straight from memory without applyHeaderMask, because that mask belongs to
  // the file form and the Pager deals with it.
  ASSERT_TRUE(decodeHeaderPage(page, &back).isOk());
  EXPECT_EQ(back.version, kVersionJet4);
  EXPECT_EQ(back.databaseKey, 0u);
  EXPECT_TRUE(back.password.empty());
  EXPECT_EQ(back.sortOrder, h.sortOrder);
  EXPECT_EQ(back.creationDate, h.creationDate);

  h.password = u"secret";
  encodeHeaderPage(h, page);
  ASSERT_TRUE(decodeHeaderPage(page, &back).isOk());
  // The password is stored under the date mask, so it comes back right only if encoding and
  // decoding use the same creation date.
  EXPECT_EQ(back.password, u"secret");
}

TEST(HeaderPage, SampleFilesHaveNoPasswordThroughThePager) {
  std::unique_ptr<Database> db;
  // Opening through Database takes page 0 through the Pager's unmasking and the header decoder
  // together, on a file this code did not write.
  ASSERT_TRUE(Database::open(samplePath("mdbreader_password_V2003_nopw.mdb"), OpenMode::ReadOnly, &db).isOk());
  EXPECT_TRUE(db->header().password.empty());
  EXPECT_EQ(db->header().codePage, 1252);
  EXPECT_EQ(db->header().sortOrder.lcid, 1033);
}

TEST(HeaderPage, VersionsOtherThanJet4AreRefused) {
  HeaderPage h;
  std::uint8_t page[kPageSize];
  initHeaderPage(h, page);
  HeaderPage out;
  for (int version : {0, 2, 3, 5, 0x7F}) {
    // Only this byte changes on an otherwise valid page, so the refusal can have no other cause.
    // The status is NotJet4 rather than Corruption, which lets a caller tell an unsupported format
    // from damage.
    page[header_offset::kVersion] = static_cast<std::uint8_t>(version);
    EXPECT_EQ(decodeHeaderPage(page, &out).code(), StatusCode::NotJet4) << version;
  }
}

TEST(Pager, MasksPageZeroOnDiskOnlyAndEvictsCleanPages) {
  std::vector<std::uint8_t> bytes(kPageSize * 3, 0);
  auto file = std::make_unique<MemoryFile>(bytes);
  // Ownership moves into the pager on the next line; this pointer looks at the file's bytes and is
  // good only while the pager lives.
  MemoryFile* raw = file.get();
  Pager pager(std::move(file), 8);
  ASSERT_TRUE(pager.open().isOk());
  PageBytes p0{};
  // One byte inside the masked region and one outside it, so the file can show where masking
  // applies.
  p0[0x18] = 0x11;
  p0[0x100] = 0x22;
  ASSERT_TRUE(pager.write(0, p0).isOk());
  PageNo added = 0;
  PageBytes p3{};
  p3[5] = 7;
  ASSERT_TRUE(pager.append(p3, &added).isOk());
  // Pages are numbered from 0, so appending to three pages gives page 3.
  EXPECT_EQ(added, 3u);
  ASSERT_TRUE(pager.sync().isOk());
  EXPECT_EQ(raw->bytes().size(), 4 * kPageSize);
  // 0x11 XOR 0xB5 is 0xA4 in the file, while the read further down still gives 0x11: callers work
  // with unmasked bytes.
  EXPECT_EQ(raw->bytes()[0x18], 0x11 ^ 0xB5);  // masked on disk
  EXPECT_EQ(raw->bytes()[0x100], 0x22);         // outside the region
  EXPECT_EQ(raw->bytes()[3 * kPageSize + 5], 7);
  for (PageNo p = 0; p < 4; ++p) {  // more pages than the cache holds still read right
    PageRef ref;
    ASSERT_TRUE(pager.read(p, &ref).isOk());
  }
  PageRef ref;
  ASSERT_TRUE(pager.read(0, &ref).isOk());
  EXPECT_EQ((*ref)[0x18], 0x11);
  // Page 4 is the first one past the end. The status carries the number asked for, so a bad page
  // pointer can be traced.
  Status s = pager.read(4, &ref);
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  EXPECT_EQ(s.page(), 4u);
}

TEST(Pager, FlushPagesWritesOnlyTheChosenPagesInOrder) {
  auto file = std::make_unique<MemoryFile>(std::vector<std::uint8_t>(kPageSize * 2, 0));
  MemoryFile* raw = file.get();
  Pager pager(std::move(file));
  ASSERT_TRUE(pager.open().isOk());
  PageBytes a{}, b{};
  a[10] = 1;
  b[10] = 2;
  ASSERT_TRUE(pager.write(1, a).isOk());
  PageNo n = 0;
  ASSERT_TRUE(pager.append(b, &n).isOk());
  // Page 1 was written first but is left out, so a flush that ignored the list would show up in
  // the file.
  const PageNo first[] = {2};
  ASSERT_TRUE(pager.flushPages(first).isOk());
  EXPECT_EQ(raw->bytes()[2 * kPageSize + 10], 2);
  // Writes stay in the cache until flushed: the file still has the old byte of page 1, and its
  // dirty flag stays set while that of page 2 is cleared.
  EXPECT_EQ(raw->bytes()[kPageSize + 10], 0);  // page 1 not yet written
  EXPECT_TRUE(pager.isDirty(1));
  EXPECT_FALSE(pager.isDirty(2));
  ASSERT_TRUE(pager.flush().isOk());
  EXPECT_EQ(raw->bytes()[kPageSize + 10], 1);
  EXPECT_EQ(pager.dirtyCount(), 0u);
}

// A write may reuse the cached buffer only when nobody holds it: a page a
// reader still holds keeps its bytes.
TEST(Pager, WritesNeverChangeAPageAReaderHolds) {
  auto file = std::make_unique<MemoryFile>(std::vector<std::uint8_t>(kPageSize * 2, 0));
  Pager pager(std::move(file));
  ASSERT_TRUE(pager.open().isOk());
  PageBytes bytes{};
  // Two of these hold the page at different moments, before the first write and between the
  // writes; the third reads the final state.
  PageRef clean, dirty, now;
  ASSERT_TRUE(pager.read(1, &clean).isOk());
  bytes[10] = 1;
  ASSERT_TRUE(pager.write(1, bytes).isOk());
  // This reference is taken on a page that is already dirty. A pager that looked only at the dirty
  // flag would reuse the buffer and change the 1 seen here to 2.
  ASSERT_TRUE(pager.read(1, &dirty).isOk());
  bytes[10] = 2;
  ASSERT_TRUE(pager.write(1, bytes).isOk());
  EXPECT_EQ((*clean)[10], 0);
  EXPECT_EQ((*dirty)[10], 1);
  clean.reset();
  dirty.reset();
  bytes[10] = 3;  // nobody holds the page now: changed in place
  ASSERT_TRUE(pager.write(1, bytes).isOk());
  ASSERT_TRUE(pager.read(1, &now).isOk());
  EXPECT_EQ((*now)[10], 3);
  // A change made in place must still count as a write, or the flush would skip the page.
  EXPECT_TRUE(pager.isDirty(1));
  now.reset();
  ASSERT_TRUE(pager.flush().isOk());
  EXPECT_FALSE(pager.isDirty(1));
}

// ---- usage maps ----------------------------------------------------------

TEST(UsageMap, InlineMapSetsBitsAndRoundTrips) {
  // The window starts at page 16 and is 512 pages wide, so it ends at page 527.
  UsageMap m = emptyInlineMap(16);
  EXPECT_EQ(encodeUsageMap(m).size(), kInlineMapRowSize);
  EXPECT_TRUE(inlineMapSet(m, 16, true));
  EXPECT_TRUE(inlineMapSet(m, 16 + 9, true));
  EXPECT_TRUE(inlineMapSet(m, 16 + 511, true));
  // A page outside the window is reported as false, so the caller has to handle it; the map does
  // not move its window to fit.
  EXPECT_FALSE(inlineMapSet(m, 15, true));        // below the window
  EXPECT_FALSE(inlineMapSet(m, 16 + 512, true));  // past it
  const auto row = encodeUsageMap(m);
  EXPECT_EQ(row[0], kUsageMapInline);
  EXPECT_EQ(getU32(&row[1]), 16u);
  // Byte 0 is the type, bytes 1 to 4 the first page, and the bits start at byte 5, lowest bit
  // first. Page 25 is offset 9: byte 5 + 9/8 = 6, bit 1, value 0x02. Offset 511 is the top bit of
  // byte 68, the last one.
  EXPECT_EQ(row[5], 0x01);
  EXPECT_EQ(row[6], 0x02);
  EXPECT_EQ(row[68], 0x80);
  UsageMap back;
  ASSERT_TRUE(decodeUsageMap(row.data(), row.size(), 1, &back).isOk());
  EXPECT_TRUE(inlineMapHas(back, 25));
  // Page 24 is the bit right next to page 25 in the same byte, so an off-by-one in the bit
  // position shows here.
  EXPECT_FALSE(inlineMapHas(back, 24));
  EXPECT_TRUE(inlineMapSet(back, 25, false));
  EXPECT_FALSE(inlineMapHas(back, 25));
}

TEST(UsageMap, ReferenceMapVisitsPagesAcrossBitmapPages) {
  // Pages: 0 header-ish, 1 bitmap for the first range, then data pages.
  const std::size_t count = 40;
  std::vector<std::uint8_t> bytes(kPageSize * count, 0);
  auto file = std::make_unique<MemoryFile>(bytes);
  Pager pager(std::move(file));
  ASSERT_TRUE(pager.open().isOk());
  PageBytes bitmap;
  initBitmapPage(bitmap);
  // The file has pages 0 to 39, so 39 is the last valid page and 40 the first one past the end.
  for (std::uint32_t p : {5u, 6u, 39u, 40u /* past the end: skipped */}) bitmapPageSet(bitmap, p, true);
  ASSERT_TRUE(pager.write(1, bitmap).isOk());
  UsageMap m;
  m.type = kUsageMapReference;
  // Entry 0 points at the bitmap for the first range of pages. A zero entry means that range has
  // no bitmap and is passed over, not that page 0 is one.
  m.bitmapPages = {1, 0, 0};
  const auto row = encodeUsageMap(m);
  // One type byte and three four-byte page numbers.
  EXPECT_EQ(row.size(), 13u);
  UsageMap back;
  ASSERT_TRUE(decodeUsageMap(row.data(), row.size(), 1, &back).isOk());
  std::vector<PageNo> seen;
  // The callback returns true to go on to the next page.
  ASSERT_TRUE(forEachMappedPage(pager, back, [&](PageNo p) {
                seen.push_back(p);
                return true;
              }).isOk());
  EXPECT_EQ(seen, (std::vector<PageNo>{5, 6, 39}));
  // A table's map must not list pages past the end.
  Status strict = forEachMappedPage(pager, back, [](PageNo) { return true; }, PastEnd::Corrupt);
  EXPECT_EQ(strict.code(), StatusCode::Corruption);
  EXPECT_EQ(strict.page(), 40u);

  // A pointer to a page that is not a bitmap page is Corruption naming it.
  back.bitmapPages = {2};
  // Page 2 is still all zeros, so it lacks the page header that initBitmapPage writes.
  Status s = forEachMappedPage(pager, back, [](PageNo) { return true; });
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  EXPECT_EQ(s.page(), 2u);
}

TEST(UsageMap, UnknownTypeIsCorruption) {
  // Everything but the type byte is zero. The 6 passed below only tells the decoder which page to
  // name in its status.
  const std::uint8_t row[] = {0x02, 0, 0, 0, 0};
  UsageMap m;
  Status s = decodeUsageMap(row, sizeof row, 6, &m);
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  EXPECT_EQ(s.page(), 6u);
}

// ---- data pages and rows -------------------------------------------------

TableDef sourceLikeTable() {
  // ID Long, two memos, two texts: the layout of the program's own table.
  TableDef def;
  def.firstPage = 9;
  def.maxColumns = 5;
  def.varColumns = 4;
  // varIndex is a column's place among the variable-length columns, separate from its column
  // number: columns 1 to 4 take places 0 to 3. The fixed Long column has no such place and passes
  // 0.
  auto col = [&](ColumnType t, std::uint16_t n, std::uint16_t var, std::uint8_t flags, std::uint16_t len) {
    ColumnDef c;
    c.type = t;
    c.number = n;
    c.number2 = n;
    c.varIndex = var;
    c.flags = flags;
    c.extFlags = t == ColumnType::Long ? 0 : kColumnExtCompressed;
    c.length = len;
    c.name = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + n));
    return c;
  };
  // A text length is in bytes, so 510 allows 255 two-byte characters. The four variable columns
  // must match varColumns above.
  def.columns = {col(ColumnType::Long, 0, 0, 0x07, 4), col(ColumnType::Memo, 1, 0, 0x02, 0),
                 col(ColumnType::Memo, 2, 1, 0x02, 0), col(ColumnType::Text, 3, 2, 0x02, 510),
                 col(ColumnType::Text, 4, 3, 0x02, 510)};
  return def;
}

TEST(Row, EncodesTheKnownLayoutAndDecodesBack) {
  TableDef def = sourceLikeTable();
  // One entry per column, in definition order: a present flag and the encoded bytes.
  std::vector<FieldBytes> fields(5);
  fields[0] = {true, bytesOf({1, 0, 0, 0})};
  const auto name = encodeText(u"CCTV", true);
  // A memo field is a 12-byte long value header and then, when inline, the text itself. The
  // compressed CCTV is 6 bytes, which makes 18.
  fields[1] = {true, encodeInlineLongValue(name.data(), name.size())};
  fields[2] = {false, {}};
  fields[3] = {true, {}};  // zero-length text: present, no bytes
  fields[4] = {true, encodeText(u"ok", true)};
  std::vector<std::uint8_t> row;
  ASSERT_TRUE(encodeRow(def, fields, &row).isOk());
  // count 2 + fixed 4 + var (12+6) + (2+0) + 4 ... + EOD 2 + 4 offsets + n 2 + mask 1
  EXPECT_EQ(row.size(), 2u + 4 + 18 + 0 + 4 + 2 + 8 + 2 + 1);
  EXPECT_EQ(getU16(row.data()), 5);
  EXPECT_EQ(row.back(), 0b11011);  // column 2 NULL
  std::vector<FieldRef> out;
  ASSERT_TRUE(decodeRow(def, row.data(), row.size(), 9, &out).isOk());
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(getU32(out[0].data), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(out[1].data, out[1].data + out[1].size), fields[1].bytes);
  EXPECT_FALSE(out[2].present);
  EXPECT_TRUE(out[3].present);
  EXPECT_EQ(out[3].size, 0u);
  EXPECT_EQ(decodeText(out[4].data, out[4].size), u"ok");
}

TEST(Row, ShorterRowsReadLaterColumnsAsNull) {
  // A row written when the table had only ID and the first memo.
  TableDef old = sourceLikeTable();
  // The row records its own column count, 2 here. Decoding it with the five-column definition must
  // take columns 2 to 4 as null and not look for them in the bytes.
  old.columns.resize(2);
  old.maxColumns = 2;
  std::vector<FieldBytes> fields(2);
  fields[0] = {true, bytesOf({7, 0, 0, 0})};
  const auto text = encodeText(u"x", true);
  fields[1] = {true, encodeInlineLongValue(text.data(), text.size())};
  std::vector<std::uint8_t> row;
  ASSERT_TRUE(encodeRow(old, fields, &row).isOk());
  std::vector<FieldRef> out;
  ASSERT_TRUE(decodeRow(sourceLikeTable(), row.data(), row.size(), 3, &out).isOk());
  EXPECT_TRUE(out[1].present);
  for (int c : {2, 3, 4}) EXPECT_FALSE(out[c].present) << c;
}

TEST(Row, BadOffsetsAreCorruptionNamingThePage) {
  TableDef def = sourceLikeTable();
  std::vector<FieldBytes> fields(5);
  fields[0] = {true, bytesOf({1, 0, 0, 0})};
  fields[4] = {true, encodeText(u"abc", true)};
  std::vector<std::uint8_t> good;
  ASSERT_TRUE(encodeRow(def, fields, &good).isOk());
  const std::size_t n = good.size();
  struct Case {
    const char* label;
    std::size_t at;
    std::uint16_t value;
  };
  // Counted from the end: the mask is at n - 1, the variable count at n - 3, four offsets from n -
  // 11 and the end of data at n - 13. Here n is 2 + 4 + 5 + 2 + 8 + 2 + 1 = 24 and the data ends
  // at byte 11, so 500 and 400 point past it. Variable data starts at byte 6, after the count and
  // the ID, so an offset of 0 lies before it.
  const std::vector<Case> cases = {
      {"variable count too large", n - 3, 200},
      {"end of data past the offsets", n - 13, 500},
      {"offset past the end of data", n - 11, 400},
      {"offset before the row", n - 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from the good row again, so one damaged field is tested at a time.
    std::vector<std::uint8_t> row = good;
    putU16(&row[c.at], c.value);
    std::vector<FieldRef> out;
    Status s = decodeRow(def, row.data(), row.size(), 42, &out);
    EXPECT_EQ(s.code(), StatusCode::Corruption);
    EXPECT_EQ(s.page(), 42u);
  }
  std::vector<FieldRef> out;
  // One byte cannot even hold the two-byte column count.
  EXPECT_EQ(decodeRow(def, good.data(), 1, 42, &out).code(), StatusCode::Corruption);
}

TEST(DataPage, AddReplaceDeleteKeepSlotsAndFreeSpace) {
  PageBytes page;
  initDataPage(page, 9);
  // An empty page of 4096 bytes loses 14 to its header; the slot table follows it and grows by two
  // bytes a row.
  EXPECT_EQ(dataPageFreeSpace(page), 4082);
  std::vector<std::uint8_t> a(100, 'a'), b(50, 'b'), c(30, 'c');
  std::uint16_t ra, rb, rc;
  ASSERT_TRUE(dataPageAddRow(page, 20, a.data(), a.size(), &ra).isOk());
  ASSERT_TRUE(dataPageAddRow(page, 20, b.data(), b.size(), &rb).isOk());
  ASSERT_TRUE(dataPageAddRow(page, 20, c.data(), c.size(), &rc).isOk());
  EXPECT_EQ(rc, 2);
  // The rows take 100 + 50 + 30 = 180 bytes and their three slots 6 more.
  EXPECT_EQ(dataPageFreeSpace(page), 4082 - 186);
  RowSlot s;
  ASSERT_TRUE(dataPageSlot(page, 20, 0, &s).isOk());
  // Rows fill the page from the end downwards, so the first one ends at the page's last byte and
  // later ones sit below it.
  EXPECT_EQ(s.start, 4096 - 100);
  EXPECT_EQ(s.end, 4096);

  std::vector<std::uint8_t> bigger(80, 'B');
  // Growing the middle row by 30 bytes pushes row c down the page. Its slot offset has to follow,
  // which the read of slot 2 checks.
  ASSERT_TRUE(dataPageReplaceRow(page, 20, rb, bigger.data(), bigger.size()).isOk());
  EXPECT_EQ(dataPageFreeSpace(page), 4082 - 216);
  ASSERT_TRUE(dataPageSlot(page, 20, 2, &s).isOk());
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + s.start, page.begin() + s.end), c);

  ASSERT_TRUE(dataPageDeleteRow(page, 20, ra).isOk());
  ASSERT_TRUE(dataPageSlot(page, 20, 0, &s).isOk());
  EXPECT_TRUE(s.deleted);
  EXPECT_TRUE(s.overflow);  // 0xC000, as Access writes it
  // The slot stays in the table with no bytes, so the numbers of the later rows, and row ids that
  // refer to them, do not shift.
  EXPECT_EQ(s.size(), 0u);
  // Just the 100 row bytes come back, not the two of the slot: 80 + 30 + 6 = 116 stay in use.
  EXPECT_EQ(dataPageFreeSpace(page), 4082 - 116);
  ASSERT_TRUE(dataPageSlot(page, 20, 1, &s).isOk());
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + s.start, page.begin() + s.end), bigger);

  std::vector<std::uint8_t> huge(4000, 'h');
  // Free space is 3966 bytes at this point, too little for 4000 even before counting a new slot.
  EXPECT_FALSE(dataPageHasRoom(page, huge.size()));
  std::uint16_t r;
  EXPECT_FALSE(dataPageAddRow(page, 20, huge.data(), huge.size(), &r).isOk());
}

// Random replaces and deletes against a plain model of the rows; the second
// round starts from a page with an emptied slot whose offset is 0 (which
// takes the full repacking path until the page is packed again).
TEST(DataPage, ReplaceAndDeleteMatchAModelOfTheRows) {
  struct Model {
    std::vector<std::uint8_t> bytes;
    bool deleted = false;
  };
  // The fixed seed makes a failing step come out the same on the next run.
  std::mt19937 rng(11);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PageBytes page;
    initDataPage(page, 9);
    std::vector<Model> rows;
    auto add = [&](std::size_t n) {
      // The fill letter changes with the slot number, so bytes that end up under a wrong slot are
      // noticed.
      std::vector<std::uint8_t> r(n, static_cast<std::uint8_t>('a' + rows.size() % 26));
      std::uint16_t at = 0;
      ASSERT_TRUE(dataPageAddRow(page, 20, r.data(), r.size(), &at).isOk());
      rows.push_back({r, false});
    };
    for (int i = 0; i < 6; ++i) add(20 + 10 * static_cast<std::size_t>(i));
    if (round == 1) {
      // A last slot deleted with offset 0, as other writers leave it.
      add(0);
      // The slot of row 6 is overwritten directly: both flag bits set, offset 0.
      putU16(&page[data_offset::kRowTable + 2 * 6], 0xC000);
      rows[6].deleted = true;
    }
    for (int step = 0; step < 300; ++step) {
      // Deleted slots are drawn as well, so deleting twice must succeed and a replace must bring a
      // deleted slot back to life.
      const auto r = static_cast<std::uint16_t>(rng() % rows.size());
      if (rng() % 3 == 0) {
        ASSERT_TRUE(dataPageDeleteRow(page, 20, r).isOk());
        rows[r] = {{}, true};
      } else {
        std::vector<std::uint8_t> v(rng() % 200, static_cast<std::uint8_t>(step));
        // Taken before the call, since the old bytes count as free for the new ones: with 10 bytes
        // free, a row of 50 can grow to 60. The slot already exists and costs nothing.
        const bool fits = dataPageFreeSpace(page) + rows[r].bytes.size() >= v.size();
        const Status st = dataPageReplaceRow(page, 20, r, v.data(), v.size());
        ASSERT_EQ(st.isOk(), fits) << step;
        // A replace that fails must leave the page as it was; the model keeps the old row, and the
        // check of all slots below would catch a half-done change.
        if (fits) rows[r] = {v, false};
      }
      std::size_t used = 0;
      for (std::uint16_t i = 0; i < rows.size(); ++i) {
        RowSlot s;
        ASSERT_TRUE(dataPageSlot(page, 20, i, &s).isOk()) << step;
        EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + s.start, page.begin() + s.end), rows[i].bytes) << step;
        EXPECT_EQ(s.deleted, rows[i].deleted) << step;
        used += rows[i].bytes.size();
      }
      // Free space has to equal the page less header, slots and live bytes after each step, so no
      // replace or delete may leave a gap behind.
      ASSERT_EQ(dataPageFreeSpace(page), kPageSize - (data_offset::kRowTable + 2 * rows.size()) - used) << step;
    }
  }
}

TEST(DataPage, SlotLimitIs255Rows) {
  PageBytes page;
  initDataPage(page, 9);
  std::uint8_t one = 1;
  std::uint16_t r = 0;
  // These rows use 14 + 255 * 2 + 255 = 779 bytes, so the refusal that follows comes from the slot
  // count and not from lack of space.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(dataPageAddRow(page, 1, &one, 1, &r).isOk()) << i;
  EXPECT_FALSE(dataPageHasRoom(page, 1));
}

TEST(DataPage, BadSlotOffsetsAreCorruption) {
  PageBytes page;
  initDataPage(page, 9);
  std::uint8_t x[10] = {};
  std::uint16_t r;
  ASSERT_TRUE(dataPageAddRow(page, 5, x, sizeof x, &r).isOk());
  ASSERT_TRUE(dataPageAddRow(page, 5, x, sizeof x, &r).isOk());
  RowSlot s;
  // Offset 3 lies inside the page header, and 0x1FFF is 8191, past the end of a 4096-byte page.
  for (std::uint16_t bad : {std::uint16_t{3}, std::uint16_t{0x1FFF}}) {
    PageBytes p = page;
    putU16(&p[data_offset::kRowTable + 2], bad);
    Status st = dataPageSlot(p, 5, 1, &s);
    EXPECT_EQ(st.code(), StatusCode::Corruption) << bad;
    EXPECT_EQ(st.page(), 5u);
  }
  PageBytes p = page;
  // A table of 3000 slots would take 6000 bytes, more than the page has.
  putU16(&p[data_offset::kRowCount], 3000);
  std::uint16_t count;
  EXPECT_EQ(dataPageRowCount(p, 5, &count).code(), StatusCode::Corruption);
  // The undamaged page has slots 0 and 1, so asking for slot 2 must fail instead of reading beyond
  // the table.
  EXPECT_EQ(dataPageSlot(page, 5, 2, &s).code(), StatusCode::Corruption);
}

// ---- long values ----------------------------------------------------------

TEST(LongValue, HeaderRoundTripsAndInlineReads) {
  LongValueHeader h;
  h.length = 0x012345;
  h.kind = kLongValueSingle;
  h.first = RowId{0x0A0B0C, 3};
  std::uint8_t raw[12];
  encodeLongValueHeader(h, raw);
  // The length fills the low three bytes and the kind takes the fourth. Then come the row number
  // in one byte and the page number in three, low byte first.
  EXPECT_EQ(raw[3], 0x40);
  EXPECT_EQ(raw[4], 3);
  EXPECT_EQ(getU24(raw + 5), 0x0A0B0Cu);
  LongValueHeader back;
  ASSERT_TRUE(decodeLongValueHeader(raw, 12, 1, &back).isOk());
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.first, h.first);

  const std::uint8_t data[] = {'h', 'i'};
  auto field = encodeInlineLongValue(data, 2);
  // An inline value needs no other page; the one-page file is there because readLongValue takes a
  // pager.
  auto file = std::make_unique<MemoryFile>(std::vector<std::uint8_t>(kPageSize, 0));
  Pager pager(std::move(file));
  ASSERT_TRUE(pager.open().isOk());
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(readLongValue(pager, field.data(), field.size(), 1, &out).isOk());
  EXPECT_EQ(out, std::vector<std::uint8_t>(data, data + 2));
  // Byte 0 is the low byte of the length, while the field has only two bytes after its header.
  field[0] = 50;  // claims more than the field holds
  EXPECT_EQ(readLongValue(pager, field.data(), field.size(), 1, &out).code(), StatusCode::Corruption);
}

// Builds LVAL pages in a memory file and reads chains over them.
class LongValueChain : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = std::make_unique<MemoryFile>(std::vector<std::uint8_t>(kPageSize * 4, 0));
    pager = std::make_unique<Pager>(std::move(file));
    ASSERT_TRUE(pager->open().isOk());
  }
  // Writes chain rows, one per page starting at page 1; the last links to `tail`.
  std::vector<std::uint8_t> writeChain(const std::vector<std::vector<std::uint8_t>>& chunks, RowId tail = {}) {
    // Gathers the chunks in order, which is the value a correct read must return.
    std::vector<std::uint8_t> all;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      PageBytes page;
      // Each page is started afresh, so a test may call this again to lay a new chain over the old
      // one.
      initLongValuePage(page);
      // Chunk i sits on page i + 1 in slot 0, so its link is page i + 2. The default tail is an
      // empty row id, which marks the end of the chain.
      RowId next = i + 1 < chunks.size() ? RowId{static_cast<PageNo>(i + 2), 0} : tail;
      auto row = encodeChainRow(next, chunks[i].data(), chunks[i].size());
      std::uint16_t r;
      EXPECT_TRUE(dataPageAddRow(page, static_cast<PageNo>(i + 1), row.data(), row.size(), &r).isOk());
      EXPECT_TRUE(pager->write(static_cast<PageNo>(i + 1), page).isOk());
      all.insert(all.end(), chunks[i].begin(), chunks[i].end());
    }
    return all;
  }
  std::vector<std::uint8_t> header(std::uint32_t length, std::uint8_t kind) {
    LongValueHeader h;
    h.length = length;
    h.kind = kind;
    // Always points at the first row that writeChain lays down, so the chain has to be written
    // before the field is read.
    h.first = RowId{1, 0};
    std::vector<std::uint8_t> f(12);
    encodeLongValueHeader(h, f.data());
    return f;
  }
  std::unique_ptr<Pager> pager;
};

TEST_F(LongValueChain, ReadsExactChainsAndSingleRows) {
  // Two chunks of the largest size and a short one, so the read crosses full rows and ends on a
  // partly filled one.
  const std::vector<std::uint8_t> a(kMaxChainChunk, 'a'), b(kMaxChainChunk, 'b'), c(100, 'c');
  const auto all = writeChain({a, b, c});
  auto field = header(static_cast<std::uint32_t>(all.size()), kLongValueChain);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(readLongValue(*pager, field.data(), field.size(), 9, &out).isOk());
  EXPECT_EQ(out, all);
  // Single row: the value is the row's bytes (after no pointer).
  auto single = header(50, kLongValueSingle);
  // This reads the same row on page 1 as a single value, so its first bytes are the chain pointer
  // and not the letter a. That is why only the size is checked.
  ASSERT_TRUE(readLongValue(*pager, single.data(), single.size(), 9, &out).isOk());
  EXPECT_EQ(out.size(), 50u);
}

TEST_F(LongValueChain, LoopsShortChainsAndBadPointersAreCorruption) {
  const std::vector<std::uint8_t> a(100, 'a'), b(100, 'b');
  writeChain({a, b}, RowId{1, 0});  // the last row links back to the first
  // One lap of the loop gives 200 bytes, so a reader that did not notice the repeat would reach
  // 1000 after five laps and report success.
  auto field = header(1000, kLongValueChain);
  std::vector<std::uint8_t> out;
  Status s = readLongValue(*pager, field.data(), field.size(), 9, &out);
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  // A chain that ends too early has the same code, so the text is what shows that the loop was
  // recognised.
  EXPECT_NE(s.detail().find("loop"), std::string::npos);

  writeChain({a, b});
  s = readLongValue(*pager, field.data(), field.size(), 9, &out);  // ends at 200 of 1000
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  // The status names the page where the chain stopped, not page 9, which was passed as the home of
  // the field.
  EXPECT_EQ(s.page(), 2u);

  auto single = header(5000, kLongValueSingle);  // longer than its row
  EXPECT_EQ(readLongValue(*pager, single.data(), single.size(), 9, &out).code(), StatusCode::Corruption);

  LongValueHeader h;
  h.kind = kLongValueChain;
  h.length = 10;
  h.first = RowId{77, 0};  // past the end of the file
  std::uint8_t raw[12];
  encodeLongValueHeader(h, raw);
  s = readLongValue(*pager, raw, 12, 9, &out);
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  EXPECT_EQ(s.page(), 77u);
  // The kind is checked on its own; the length and pointer keep their values from the case above.
  raw[3] = 0x20;  // unknown kind
  EXPECT_EQ(readLongValue(*pager, raw, 12, 9, &out).code(), StatusCode::Corruption);
}

// ---- table definitions -----------------------------------------------------

TEST(TableDefCodec, EveryTableOfTheSamplesReEncodesToTheSameBytes) {
  for (const char* name : {"jackcess_adox_jet4.mdb", "jackcess_overflowTestV2000.mdb",
                           "jackcess_testUnicodeCompV2003.mdb", "mdbreader_password_V2003_nopw.mdb",
                           "mdbtestdata_DateTestDatabase.mdb", "jackcess_compIndexTestV2000.mdb"}) {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::open(samplePath(name), OpenMode::ReadOnly, &db).isOk()) << name;
    for (const CatalogEntry& e : db->catalog()) {
      if (e.type != kObjectTypeTable) continue;
      SCOPED_TRACE(std::string(name) + " table page " + std::to_string(e.tdefPage()));
      TableDef def;
      ASSERT_TRUE(readTableDef(db->pager(), e.tdefPage(), &def).isOk());
      const std::vector<std::uint8_t> enc = encodeTableDef(def);
      PageRef first;
      ASSERT_TRUE(db->pager().read(e.tdefPage(), &first).isOk());
      // The length in the file covers the whole definition across its pages, so the encoder must
      // produce just as many bytes.
      const std::uint32_t len = getU32(&(*first)[tdef_offset::kLength]);
      EXPECT_EQ(enc.size(), len);
      // Compare the logical bytes after the page header (bytes 8..len).
      std::vector<std::uint8_t> logical;
      for (PageNo p : def.pages) {
        PageRef ref;
        ASSERT_TRUE(db->pager().read(p, &ref).isOk());
        // The first page goes in whole; later ones leave out their own 8-byte page header. This
        // joins the parts into one run with the same offsets as the encoder's output.
        logical.insert(logical.end(), ref->begin() + (logical.empty() ? 0 : 8), ref->end());
      }
      ASSERT_GE(logical.size(), enc.size());
      // Starts after the page header, whose contents depend on how the definition is split into
      // pages.
      std::size_t diff = 8;
      while (diff < enc.size() && enc[diff] == logical[diff]) ++diff;
      EXPECT_EQ(diff, enc.size()) << "first difference at byte " << diff;
      const auto pages = splitTableDef(enc, def.pages);
      ASSERT_EQ(pages.size(), def.pages.size());
      // The free space field lies in the skipped header bytes and is filled in by splitTableDef,
      // so it is compared separately.
      EXPECT_EQ(getU16(&pages[0][tdef_offset::kFreeSpace]), getU16(&(*first)[tdef_offset::kFreeSpace]));
    }
  }
}

TEST(TableDefCodec, LongDefinitionsSpanContinuationPages) {
  TableDef def = sourceLikeTable();
  for (int i = 0; i < 150; ++i) {  // enough columns to need three pages
    ColumnDef c;
    c.type = ColumnType::Text;
    // Numbers and variable places carry on from the five columns already there, of which four are
    // variable.
    c.number = static_cast<std::uint16_t>(5 + i);
    c.varIndex = static_cast<std::uint16_t>(4 + i);
    c.length = 510;
    c.name = u"a rather long column name " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    def.columns.push_back(c);
  }
  def.maxColumns = static_cast<std::uint16_t>(def.columns.size());
  def.rowCount = 12;
  def.autoNumber = 40;
  const auto enc = encodeTableDef(def);
  const std::size_t n = tableDefPageCount(enc.size());
  ASSERT_GE(n, 2u);
  std::vector<PageNo> numbers;
  // Page 0 is kept for the empty page put in front of the file below, so the definition takes
  // pages 1 to n.
  for (std::size_t i = 0; i < n; ++i) numbers.push_back(static_cast<PageNo>(1 + i));
  const auto pages = splitTableDef(enc, numbers);
  std::vector<std::uint8_t> file(kPageSize, 0);
  for (const PageBytes& p : pages) file.insert(file.end(), p.begin(), p.end());
  Pager pager(std::make_unique<MemoryFile>(file));
  ASSERT_TRUE(pager.open().isOk());
  TableDef back;
  ASSERT_TRUE(readTableDef(pager, 1, &back).isOk());
  EXPECT_EQ(back.pages, numbers);
  ASSERT_EQ(back.columns.size(), def.columns.size());
  EXPECT_EQ(back.columns.back().name, def.columns.back().name);
  EXPECT_EQ(back.rowCount, 12u);
  EXPECT_EQ(back.autoNumber, 40u);

  // A chain that links back to its first page is Corruption, not a hang.
  PageBytes last = pages.back();
  putU32(&last[tdef_offset::kNextPage], 1);
  std::vector<std::uint8_t> looped = file;
  // Page n starts at byte n * kPageSize, since page 0 comes first.
  std::copy(last.begin(), last.end(), looped.begin() + n * kPageSize);
  Pager loopPager(std::make_unique<MemoryFile>(looped));
  ASSERT_TRUE(loopPager.open().isOk());
  Status s = readTableDef(loopPager, 1, &back);
  EXPECT_EQ(s.code(), StatusCode::Corruption);
  // The page named is the one reached for the second time.
  EXPECT_EQ(s.page(), 1u);
}

TEST(TableDefCodec, CountsBeyondTheDefinitionAreCorruption) {
  const auto good = encodeTableDef(sourceLikeTable());
  struct Case {
    const char* label;
    std::size_t at;
    std::uint32_t value;
    int width;
  };
  // Each count asks for more entries than the bytes can hold. The index count of 0x7FFFFFFF is
  // also large enough that multiplying it by an entry size in 32 bits would wrap round to a small
  // number.
  const std::vector<Case> cases = {
      {"columns", tdef_offset::kColumns, 0xFFFF, 2},
      {"real indexes", tdef_offset::kRealIndexes, 0x7FFFFFFF, 4},
      {"logical indexes", tdef_offset::kLogicalIndexes, 1000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto bytes = good;
    // The width has to fit the field: four bytes written to the two-byte column count would spill
    // into the field after it.
    if (c.width == 2) putU16(&bytes[c.at], static_cast<std::uint16_t>(c.value));
    else putU32(&bytes[c.at], c.value);
    TableDef out;
    Status s = decodeTableDef(bytes, 7, &out);
    EXPECT_EQ(s.code(), StatusCode::Corruption);
    EXPECT_EQ(s.page(), 7u);
  }
}

}  // namespace
}  // namespace tivora::jet
