// The filters that go by the check history, and the ranking beneath them,
// on tables of cases; then both run on a real store, taking the removed
// sources' history with them.
#include "store/sidecar/history_filters.h"

#include <gtest/gtest.h>

#include "common/gbk.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

// Short names keep the case tables below readable as strips of outcomes, oldest check on the left.
constexpr CheckOutcome V = CheckOutcome::Valid;
constexpr CheckOutcome X = CheckOutcome::Invalid;
constexpr CheckOutcome T = CheckOutcome::TimedOut;

// A source, its checks oldest first, and what its valid checks measured.
struct Source {
  // The case tables fill these fields by position, so their order matters. A case that stops early
  // leaves the rest at defaults, and its sources then tie on those measurements.
  std::string name;
  std::vector<CheckOutcome> checks;
  int width = 640;
  int height = 360;
  long long bitrate = 1000000;
  long long delayMs = 300;
};

// Turns the sources into the two lists the filters take. IDs count from 1 in list order and checks
// of one source stand together, oldest first. It appends to both vectors without clearing them, so
// callers pass empty ones.
void build(const std::vector<Source>& sources, std::vector<SourceRecord>* records, std::vector<CheckRecord>* history) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const long long id = static_cast<long long>(i) + 1;
    const std::string address = "http://s/" + std::to_string(id);
    records->push_back({id, sources[i].name, address, "t", ""});
    long long at = 1000;
    for (CheckOutcome o : sources[i].checks) {
      CheckRecord r;
      r.id = id;
      // The key must come from the same address as the record above, since history whose key does
      // not fit the record's address is not counted for it.
      r.addressKey = addressKey(address);
      r.atMs = at++;
      r.outcome = o;
      // Failed and timed-out checks measured nothing, so they keep the defaults of CheckRecord.
      if (o == V) {
        r.width = sources[i].width;
        r.height = sources[i].height;
        r.bitrate = sources[i].bitrate;
        r.delayMs = sources[i].delayMs;
      }
      history->push_back(r);
    }
  }
}

// Runs the filter on lists in memory, with no store involved, and gives back the IDs it would
// remove.
std::vector<long long> removedBy(HistoryFilter filter, int n, const std::vector<Source>& sources) {
  std::vector<SourceRecord> records;
  std::vector<CheckRecord> history;
  build(sources, &records, &history);
  return historyFilterIds(filter, n, records, history);
}

TEST(HistoryFilters, DeadInLastRemovesOnlySourcesWhoseLatestChecksAllFailed) {
  struct Case {
    const char* what;
    std::vector<CheckOutcome> checks;
    bool removed;
  };
  const Case cases[] = {
      {"never checked", {}, false},
      {"fewer checks than N, all failed", {X, T}, false},
      {"exactly N failed", {X, T, X}, true},
      {"valid long ago, then N failed", {V, V, X, X, T}, true},
      {"a valid one among the last N", {X, X, V, X, X}, false},
      {"the latest valid", {X, X, X, V}, false},
  };
  std::vector<Source> sources;
  // All cases go through one call, so case i becomes the source with ID i + 1. With N = 3 the
  // third and fourth cases are due, and the expected list is {3, 4}.
  for (const Case& c : cases) sources.push_back({c.what, c.checks});
  const std::vector<long long> removed = removedBy(HistoryFilter::DeadInLast, 3, sources);
  std::vector<long long> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].removed) expected.push_back(static_cast<long long>(i) + 1);
  }
  EXPECT_EQ(removed, expected);
  // A history with another address under the same ID is not this source's.
  std::vector<SourceRecord> records;
  std::vector<CheckRecord> history;
  build({{"a", {X, X, X}}}, &records, &history);
  records[0].address = "http://elsewhere";
  EXPECT_TRUE(historyFilterIds(HistoryFilter::DeadInLast, 3, records, history).empty());
}

// A playlist's tvg-id names the channel the best are kept per.
TEST(HistoryFilters, KeepBestPerNameCountsTheChannelATvgIdNames) {
  std::vector<SourceRecord> records;
  std::vector<CheckRecord> history;
  build({{gbkFromUtf8("综合频道"), {V}}, {gbkFromUtf8("CCTV-1"), {V, X}}, {gbkFromUtf8("综合频道"), {V}}}, &records,
        &history);
  SourceGroups tvgIds;
  tvgIds.put(1, records[0].address, "CCTV1.cn");
  EXPECT_EQ(historyFilterIds(HistoryFilter::KeepBestPerName, 1, records, history).size(), 1u);  // by name: one of the two 综合频道
  // With the tvg-id the first is CCTV-1's, better than the second: the
  // second goes, and the third stands alone under its name.
  EXPECT_EQ(historyFilterIds(HistoryFilter::KeepBestPerName, 1, records, history, &tvgIds),
            (std::vector<long long>{2}));
}

TEST(HistoryFilters, KeepBestPerNameRanksByShareThenPictureThenBitrateThenDelay) {
  struct Case {
    const char* what;
    std::vector<Source> sources;
    int keep;
    std::vector<long long> removed;  // IDs, from 1 in list order
  };
  const std::vector<Case> cases = {
      {"a name with one source keeps it, even a dead one", {{"a", {X, X}}}, 1, {}},
      {"keep 0 still keeps one", {{"a", {V}}, {"a", {X}}}, 0, {2}},
      {"valid share first", {{"a", {V, X}}, {"a", {V, V}}, {"a", {X, X}}}, 2, {3}},
      {"share of the latest ten only",
       {{"a", {X, X, X, X, X, V, V, V, V, V, V, V, V, V, V}}, {"a", {V, V, V, V, V, V, V, V, V, X}}}, 1, {2}},
      {"then the picture", {{"a", {V}, 640, 360}, {"a", {V}, 1920, 1080}}, 1, {1}},
      {"then the bitrate", {{"a", {V}, 640, 360, 500}, {"a", {V}, 640, 360, 900}}, 1, {1}},
      {"then the delay", {{"a", {V}, 640, 360, 500, 900}, {"a", {V}, 640, 360, 500, 200}}, 1, {1}},
      {"full ties keep the earlier", {{"a", {V}}, {"a", {V}}, {"a", {V}}}, 2, {3}},
      {"played before never checked", {{"a", {}}, {"a", {V, X}}}, 1, {1}},
      {"never checked before only failed", {{"a", {X, T}}, {"a", {}}}, 1, {1}},
      {"one valid check among ten lifts a source above the unknown",
       {{"a", {}}, {"a", {X, X, X, X, X, X, X, X, X, V}}}, 1, {1}},
      {"played only before the latest ten: only failed now",
       {{"a", {V, X, X, X, X, X, X, X, X, X, X}}, {"a", {}}}, 1, {1}},
      {"keeping two: the played and the unknown stay, the dead goes",
       {{"a", {X}}, {"a", {}}, {"a", {V}}}, 2, {1}},
      {"names counted apart",
       {{"a", {V}}, {"b", {X}}, {"a", {X}}, {"b", {V}}, {"a", {V, V}}, {"c", {X}}}, 1, {2, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(removedBy(HistoryFilter::KeepBestPerName, c.keep, c.sources), c.removed);
  }
}

// The four standings a source can have, in every pairing: played ahead,
// then never checked, then only failed; among the played, the share.
TEST(HistoryFilters, RanksPlayedThenUncheckedThenOnlyFailed) {
  struct Standing {
    const char* what;
    std::vector<CheckOutcome> checks;
  };
  // Best first.
  const Standing standings[] = {
      {"played every time", {V, V}},
      {"mixed", {V, X, T}},
      {"never checked", {}},
      {"only failed", {X, T}},
  };
  const auto quality = [&](const Standing& s) {
    std::vector<CheckRecord> checks;
    for (CheckOutcome o : s.checks) {
      CheckRecord r;
      r.outcome = o;
      checks.push_back(r);
    }
    return qualityOf(checks);
  };
  EXPECT_EQ(tierOf(quality(standings[0])), QualityTier::Played);
  EXPECT_EQ(tierOf(quality(standings[1])), QualityTier::Played);
  EXPECT_EQ(tierOf(quality(standings[2])), QualityTier::Unchecked);
  EXPECT_EQ(tierOf(quality(standings[3])), QualityTier::OnlyFailed);
  for (std::size_t i = 0; i < std::size(standings); ++i) {
    for (std::size_t j = 0; j < std::size(standings); ++j) {
      SCOPED_TRACE(std::string(standings[i].what) + " against " + standings[j].what);
      EXPECT_EQ(ranksBefore(quality(standings[i]), quality(standings[j])), i < j);
    }
  }
}

TEST(HistoryFilters, BestFirstOrderKeepsNamesInFirstSeenOrderAndGroupsTogether) {
  const auto ranked = [](const char* name, const char* group, int valid, int checks) {
    RankedSource r;
    r.name = name;
    r.group = group;
    r.quality.checks = checks;
    r.quality.valid = valid;
    return r;
  };
  // A, B, A, C, B of mixed quality in one group.
  const std::vector<RankedSource> list = {ranked("A", "", 1, 3), ranked("B", "", 3, 3), ranked("A", "", 3, 3),
                                          ranked("C", "", 0, 0), ranked("B", "", 2, 3)};
  EXPECT_EQ(bestFirstOrder(list, 0), (std::vector<std::size_t>{2, 0, 1, 4, 3}));
  EXPECT_EQ(bestFirstOrder(list, 1), (std::vector<std::size_t>{2, 1, 3}));
  // Names in several groups: each group stays together, in first-seen order.
  const std::vector<RankedSource> grouped = {ranked("A", "g1", 1, 2), ranked("A", "g2", 2, 2),
                                             ranked("B", "g1", 1, 1), ranked("A", "g1", 2, 2)};
  EXPECT_EQ(bestFirstOrder(grouped, 0), (std::vector<std::size_t>{3, 0, 2, 1}));
  // The limit per name counts across groups: A's best (the earlier of the
  // two full ones, in g2) is the only A; the groups keep their order.
  EXPECT_EQ(bestFirstOrder(grouped, 1), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(bestFirstOrder(grouped, 2), (std::vector<std::size_t>{3, 2, 1}));
  // A dead source never goes out ahead of a never-checked one of its name.
  const std::vector<RankedSource> deadAndUnknown = {ranked("A", "", 0, 2), ranked("A", "", 0, 0)};
  EXPECT_EQ(bestFirstOrder(deadAndUnknown, 0), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(bestFirstOrder(deadAndUnknown, 1), (std::vector<std::size_t>{1}));
}

TEST(HistoryFilters, RunOnAStoreRemovesTheRowsAndTheirHistory) {
  test::TempDir dir;
  const std::string storePath = dir.file("节目源.mdb");
  ASSERT_TRUE(writeStoreTemplate(storePath));
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, storePath));
  const std::vector<Source> sources = {{"a", {X, X, X}}, {"a", {V, V}}, {"b", {X, T, X}}, {"a", {V, X}}};
  std::vector<NewSource> rows;
  // These addresses must be the ones build() makes, or the history appended below would not belong
  // to the rows.
  for (std::size_t i = 0; i < sources.size(); ++i) rows.push_back({sources[i].name, "http://s/" + std::to_string(i + 1), "t", ""});
  std::vector<long long> ids;
  ASSERT_TRUE(SourceRepository(store).appendBatch(rows, &ids));
  // build() assumes IDs 1 to 4; with other numbers the checks would be logged for the wrong rows.
  ASSERT_EQ(ids, (std::vector<long long>{1, 2, 3, 4}));
  std::vector<SourceRecord> records;
  std::vector<CheckRecord> history;
  build(sources, &records, &history);
  CheckHistoryLog log(store);
  for (const CheckRecord& r : history) ASSERT_TRUE(log.append(r, 30));

  HistoryFilterResult result;
  ASSERT_TRUE(runHistoryFilter(store, HistoryFilter::DeadInLast, 3, &result));
  // IDs 1 and 3 have three failures in a row. ID 3 was the only source named b, so this filter may
  // remove a name altogether.
  EXPECT_EQ(result.removed, (std::vector<long long>{1, 3}));
  EXPECT_TRUE(result.sidecar);
  std::vector<CheckRecord> left;
  ASSERT_TRUE(sidecarLoadHistory(store, 0, 0, &left));
  EXPECT_EQ(left.size(), 4u);  // the two checks of ID 2 and of ID 4

  ASSERT_TRUE(runHistoryFilter(store, HistoryFilter::KeepBestPerName, 1, &result));
  // The first run left two sources named a: ID 2 with 2 of 2 valid and ID 4 with 1 of 2.
  EXPECT_EQ(result.removed, (std::vector<long long>{4}));
  std::vector<SourceRecord> stored;
  ASSERT_TRUE(SourceRepository(store).loadAll(&stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, 2);
  // The vector still holds four checks from the load above; a size of 2 shows that loading
  // replaces what was there.
  ASSERT_TRUE(sidecarLoadHistory(store, 0, 0, &left));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, 2);
  store.Close();
}

}  // namespace
}  // namespace tivora
