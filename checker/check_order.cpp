/*
 * Loads each planned row's stored check outcomes and reason from the sidecar, and turns them into
 * the class CheckEngine::plan sorts by. Loading has to come first, since a row without outcomes is
 * classed Unknown.
 */
#include "checker/check_order.h"

#include <memory>

#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/stability_reader.h"

namespace tivora {

ExpectedTurn expectedTurnOf(RecentOutcomes recent, CheckReason latestReason) {
  if (recent.empty()) return ExpectedTurn::Unknown;
  if (recent.at(recent.size() - 1) == CheckOutcome::TimedOut) return ExpectedTurn::Long;
  // The reason matters because NoPicture, BlackPicture and FrozenPicture all end as Invalid
  // verdicts, which by outcome alone would pass for quick failures.
  switch (latestReason) {
    case CheckReason::NoAnswer:
    case CheckReason::Stalled:
    case CheckReason::NoPicture: return ExpectedTurn::Long;
    case CheckReason::BlackPicture:
    case CheckReason::FrozenPicture: return ExpectedTurn::Unknown;
    default: break;
  }
  // Outcomes run oldest to newest, so TimedOut, Valid, Valid gives Unknown here, not Plays.
  for (int i = 0; i < recent.size(); ++i) {
    if (recent.at(i) == CheckOutcome::TimedOut) return ExpectedTurn::Unknown;
  }
  return recent.at(recent.size() - 1) == CheckOutcome::Valid ? ExpectedTurn::Plays : ExpectedTurn::FailsFast;
}

void readPlannedHistory(const std::string& sidecarPath, std::vector<PlannedRow>* plan) {
  if (sidecarPath.empty() || plan->empty()) return;
  std::unique_ptr<SidecarRepository> repo;
  if (!SidecarRepository::open(sidecarPath, SidecarRepository::OpenMode::ReadOnly, &repo) || !repo) return;
  StabilityReader reader;
  if (!StabilityReader::open(std::move(repo), &reader)) return;
  for (PlannedRow& row : *plan) {
    // Starts afresh for each row, so no reason carries over from the row before.
    CheckReason reason = CheckReason::None;
    if (const std::optional<RecentOutcomes> recent = reader.recentOf(row.id, row.address, &reason)) {
      row.recent = *recent;
      row.latestReason = reason;
    }
  }
}

}  // namespace tivora
