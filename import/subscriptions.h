// Subscriptions: http(s) addresses of lists the user follows, kept in the
// sidecar beside the store. Updating fetches each and adds only the sources
// whose stream the store does not hold yet: addresses are compared as a
// player opens them (comparableAddress: no "$label", scheme and host in
// lower case), so a line that is only relabelled or renamed upstream is no
// new source. The sidecar remembers what each subscription brought in; a
// source of it the user deleted (any delete path, see sidecar_upkeep) is
// not added again unless the update is asked to. A subscription that fails
// is reported and the others go on.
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

// Two subscription addresses are the same list when they agree with their
// scheme and host in lower case and without a "#fragment".
std::string subscriptionKey(const std::string& url);

struct SubscriptionEntry {
  std::string url;
  long long deleted = 0;  // its sources the user deleted, left out of updates
};

// The subscriptions of the store behind `store` (in the order added).
StoreStatus listSubscriptions(const DbConnection& store, std::vector<std::string>* urls);
StoreStatus listSubscriptions(const DbConnection& store, std::vector<SubscriptionEntry>* entries);
// Adds an http(s) address (anything else is refused with the fetch's
// message); `added` false when it, or the same list by subscriptionKey(),
// is followed already.
StoreStatus addSubscription(const DbConnection& store, const std::string& url, bool* added);
// Removes the subscription that is the same list as `url`.
StoreStatus removeSubscription(const DbConnection& store, const std::string& url, bool* removed);

struct SubscriptionUpdate {
  std::string url;
  FetchError fetchError = FetchError::None;
  StoreStatus status;         // why this subscription failed (GBK), ok otherwise
  long long read = 0;         // sources the list gave
  long long added = 0;        // new sources stored
  long long present = 0;      // sources whose stream the store held already
  long long renamed = 0;      // of those, lines that gave it another name
  long long deleted = 0;      // sources the user deleted, not added again
  long long failed = 0;       // new sources the store did not take
};

struct SubscriptionUpdateChoice {
  // Add the sources the user deleted again (and forget that they were).
  bool readdDeleted = false;
  // Update only the subscription that is this list (subscriptionKey); all
  // when empty.
  std::string onlyUrl;
};

// "更新全部订阅": every subscription in turn, with a status text before
// each and its result after. `updates` gets one entry per subscription.
// Fails only when the subscriptions or the store's rows cannot be read.
StoreStatus updateAllSubscriptions(DbConnection& store, const FetchOptions& options, const FetchStatusSink& status,
                                   const StopToken& stop, std::vector<SubscriptionUpdate>* updates,
                                   const SubscriptionUpdateChoice& choice = {});

// The result line of one subscription (GBK).
std::string subscriptionUpdateText(const SubscriptionUpdate& update);

}  // namespace tivora
