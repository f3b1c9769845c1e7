/*
 * Builds a store file from UTF-8 rows and runs raw byte exchanges with a server on loopback.
 * Building goes from template to open connection to appended rows to sidecar groups, and the ids
 * the append hands back tie a group to its row. The exchange calls share one socket helper that
 * binds the client's own address before connecting.
 */
#include "tests/net/served_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "tests/support/loopback_socket.h"

namespace tivora::nettest {

bool makeServedStore(const std::string& path, const std::vector<StoredRow>& rows) {
  if (!writeStoreTemplate(path)) return false;
  DbConnection c;
  if (!c.OpenAccessFile(path)) return false;
  std::vector<NewSource> records;
  for (const StoredRow& r : rows) records.push_back({gbkFromUtf8(r.name), gbkFromUtf8(r.address), "", gbkFromUtf8(r.verdict)});
  std::vector<long long> ids;
  if (!SourceRepository(c).appendBatch(records, &ids)) return false;
  std::vector<SourceGroup> groups;
  // Relies on appendBatch giving one id per record in input order. The address is the converted
  // one from `records`, so it matches the text stored in the row.
  for (std::size_t i = 0; i < rows.size(); ++i) groups.push_back({ids[i], records[i].address, gbkFromUtf8(rows[i].group)});
  if (!sidecarStoreGroups(c, groups)) return false;
  return c.Close();
}

int connectFrom(const std::string& from, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // The local port stays 0, so the system picks a free one. Text that is not a dotted IPv4 address
  // fails here too and closes the socket.
  if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

std::string rawExchangeFrom(const std::string& from, int port, const std::string& request, double seconds) {
  const int s = connectFrom(from, port);
  std::string got;
  if (s < 0) return got;
  testsupport::sendAll(s, request);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[8192];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    // The short wait brings the loop back to the deadline check even when the server stays silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(s);
  return got;
}

std::string rawExchange(int port, const std::string& request, double seconds) {
  return rawExchangeFrom("127.0.0.1", port, request, seconds);
}

}  // namespace tivora::nettest
