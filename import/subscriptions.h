// Subscriptions: http(s) addresses of lists the user follows, kept in the
// sidecar beside the store. Updating fetches each and adds only the sources
// whose address the store does not hold yet (the address as stored, byte
// for byte, after the split of joined addresses); a subscription that
// fails is reported and the others go on.
//
// Plain C++; runs on the calling thread (the program calls it on a job).
#pragma once

#include <string>
#include <vector>

#include "common/job_runner.h"
#include "import/address_import.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;

// The subscriptions of the store behind `store` (in the order added).
StoreStatus listSubscriptions(const DbConnection& store, std::vector<std::string>* urls);
// Adds an http(s) address (anything else is refused with the fetch's
// message); `added` false when it was there already.
StoreStatus addSubscription(const DbConnection& store, const std::string& url, bool* added);
StoreStatus removeSubscription(const DbConnection& store, const std::string& url, bool* removed);

struct SubscriptionUpdate {
  std::string url;
  FetchError fetchError = FetchError::None;
  StoreStatus status;         // why this subscription failed (GBK), ok otherwise
  long long added = 0;        // new sources stored
  long long present = 0;      // sources whose address the store held already
  long long failed = 0;       // new sources the store did not take
};

// "更新全部订阅": every subscription in turn, with a status text before
// each and its result after. `updates` gets one entry per subscription.
// Fails only when the subscriptions or the store's rows cannot be read.
StoreStatus updateAllSubscriptions(DbConnection& store, const FetchOptions& options, const FetchStatusSink& status,
                                   const StopToken& stop, std::vector<SubscriptionUpdate>* updates);

// The result line of one subscription (GBK).
std::string subscriptionUpdateText(const SubscriptionUpdate& update);

}  // namespace tivora
