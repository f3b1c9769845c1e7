// A store file with rows and groups for the serving tests, and a raw
// HTTP exchange over loopback.
#pragma once

#include <string>
#include <vector>

#include "store/source_repository.h"

namespace tivora::nettest {

struct StoredRow {
  std::string name, address, verdict, group;  // UTF-8
};

// Creates the store at `path` holding `rows` (and their groups in the
// sidecar). False when any step failed.
bool makeServedStore(const std::string& path, const std::vector<StoredRow>& rows);

// Sends `request` to 127.0.0.1:port and reads until the server closes or
// `seconds` pass. Returns what came back.
std::string rawExchange(int port, const std::string& request, double seconds = 5.0);
// The same from another loopback address (such as "127.0.0.2"), which the
// server sees as another client.
std::string rawExchangeFrom(const std::string& from, int port, const std::string& request, double seconds = 5.0);
// A socket bound to `from` and connected to 127.0.0.1:port; -1 when it
// could not be made.
int connectFrom(const std::string& from, int port);

}  // namespace tivora::nettest
