// Rows for a check run held in memory, recording every text the run gives
// each row and when.
#pragma once

#include <mutex>
#include <vector>

#include "checker/check_run.h"
#include "common/uptime.h"
#include "store/sidecar/sidecar_repository.h"

namespace tivora::testing {

struct MemoryRow {
  CheckRow row;
  std::string shown;                // the last text shown
  std::vector<std::string> stored;  // every verdict stored, in order
  std::uint64_t pickedAtMs = 0;
  std::uint64_t firstVerdictAtMs = 0;
  std::string finished;             // the verdict the run ended the row with
  RowOutcome outcome;               // what the run told of the row at its end
  bool wasFinished = false;
  std::vector<CheckRecord> history;  // every check recorded, in order
  bool deleted = false;              // gone from the rows: no longer listed or written
};

class MemoryCheckRows : public CheckRows {
 public:
  void add(long long id, std::string address, std::string verdict = {}, bool checked = false) {
    MemoryRow r;
    r.row.id = id;
    r.row.position = static_cast<int>(rows_.size()) + 1;
    r.row.name = "n" + std::to_string(id);
    r.row.address = std::move(address);
    r.row.verdict = std::move(verdict);
    r.row.checked = checked;
    rows_.push_back(r);
  }
  std::optional<CheckRow> nextRow(long long afterId, CheckMode mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const MemoryRow& r : rows_) {
      if (!r.deleted && r.row.id > afterId && checkModeCovers(mode, r.row)) return r.row;
    }
    return std::nullopt;
  }
  // Like the sidecar: the latest checks of each row's ID and address both.
  std::vector<PlannedRow> planRows(CheckMode mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PlannedRow> plan;
    for (const MemoryRow& r : rows_) {
      if (r.deleted || !checkModeCovers(mode, r.row)) continue;
      PlannedRow p;
      p.id = r.row.id;
      p.address = r.row.address;
      const long long key = addressKey(r.row.address);
      for (const CheckRecord& c : r.history) {
        if (c.addressKey != key) continue;
        p.recent.push(c.outcome);
        p.latestReason = c.reason;
      }
      plan.push_back(std::move(p));
    }
    return plan;
  }
  // A check kept from before the run, as recordCheck keeps the run's own.
  void remember(const CheckRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(record.id)) r->history.push_back(record);
  }
  // The row's address changes, as an edit during or before a run does.
  void readdress(long long id, std::string address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(id)) r->row.address = std::move(address);
  }
  void showMark(long long id, const std::string& text, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(id)) {
      r->shown = text;
      if (text == checkingText()) r->pickedAtMs = uptimeMs();
    }
  }
  StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    MemoryRow* r = find(id);
    if (!r) return StoreStatus::fail(StoreErrorCode::NotFound, "gone");
    if (r->stored.empty()) r->firstVerdictAtMs = uptimeMs();
    r->shown = text;
    r->stored.push_back(text);
    return {};
  }
  StoreStatus recordCheck(const CheckRecord& record, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(record.id)) r->history.push_back(record);
    return {};
  }
  void rowFinished(const CheckRow& row, const RowOutcome& outcome) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(row.id)) {
      r->finished = outcome.text;
      r->outcome = outcome;
      r->wasFinished = true;
    }
  }
  // A delete while the run goes on: the row stays readable through get().
  void remove(long long id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MemoryRow* r = find(id)) r->deleted = true;
  }
  MemoryRow get(long long id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const MemoryRow& r : rows_) {
      if (r.row.id == id) return r;
    }
    return MemoryRow{};
  }

 private:
  MemoryRow* find(long long id) {
    for (MemoryRow& r : rows_) {
      if (r.row.id == id && !r.deleted) return &r;
    }
    return nullptr;
  }
  std::mutex mutex_;
  std::vector<MemoryRow> rows_;
};

}  // namespace tivora::testing
