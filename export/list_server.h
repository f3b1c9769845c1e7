// The checked list served over HTTP for players on the network:
//   GET /live.m3u   the playlist (as the playlist export writes it)
//   GET /live.txt   the text list (as the text export writes it)
//   GET /epg.xml    the kept guide cut to the served sources' channels, a day
//                   back to a week ahead (XMLTV; /epg.xml.gz packed); 404
//                   while no guide is kept beside the store
//   GET /status     the maintenance runs as JSON, GET / as a page (when given)
// While a guide is kept, /live.m3u's #EXTM3U line points at /epg.xml on the
// host and port the request came to (with the token it presented), and
// each entry without a tvg-id of its own gets the matched guide channel's.
// A guide that cannot be read fails /epg.xml (503 with the reason); the
// playlist still points at it, without the added tvg-ids.
// Both lists give the sources whose verdict contains "有效", with their groups;
// "?all=1" gives every source. A store whose groups cannot be read gives a
// failed answer (503 with the reason), never a list without its groups. Each answer shows the store as it is when
// its request comes: a built answer is given again only while the store's
// state (store_state.h) is unchanged, and requests that come while the same
// list is being built wait for that build rather than each reading the
// store (reply_cache.h). While another process writes the file (a check
// under way) and no steady reading can be made, the last complete answer
// of that list is given again: never a half-written list.
//
// Read-only by construction: GET and HEAD only (others 405), these two
// paths only (others 404; a target may also be written in absolute form,
// "http://host:port/live.m3u"; a %00 in it is a 400), nothing from disk.
// Each connection has a memory cap (request line and headers), an idle
// timeout and a deadline for each request's whole header; the server has
// a limit on connections at once and on those from one client address,
// and keeps a share of its slots free of connections still waiting for
// their header (client_guard.h), so slow clients cannot lock others out.
//
// Thread safety: start and stop from one thread; the row reader and the
// ordering run on the server's threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/access_guard.h"
#include "export/export_rows.h"
#include "export/store_state.h"
#include "store/store_status.h"

namespace tivora {

class DbConnection;

// Reads the store as it is now and calls `use` with a row source over it;
// returns the reader's failure or what `use` returned. A reader that can
// tell the store's state lets the server give a built answer again while
// the state stays the same; one made from a bare function cannot, and
// every request reads.
using StoreRowsUse = std::function<StoreStatus(ExportRowSource&)>;
using StoreRowsReader = StatedFunction<StoreStatus(const StoreRowsUse& use)>;

// The program's own connection (its operations run one at a time, so a
// reader never sees half a write of the program); its state is the
// connection's change count with the sidecar's files.
StoreRowsReader rowsOfConnection(DbConnection& store);
// A store file another process may be writing (store_snapshot.h); its state
// is that of the file and its sidecar.
StoreRowsReader rowsOfStoreFile(const std::string& path);

// One served row (working text).
struct ServedRow {
  std::string name, address, time, verdict, group;
  long long id = 0;  // the record's ID
  std::string tvgId;  // its playlist's tvg-id (UTF-8; empty for none): it names the channel
};
// The rows of `source` that `filter` takes, copied out to be put in order.
StoreStatus takeServedRows(ExportRowSource& source, const ExportFilter& filter, std::vector<ServedRow>* rows);
// Hands `rows` to `visit` as export rows, ticked (they were taken already).
void visitServedRows(const std::vector<ServedRow>& rows, const ExportRowSource::Visitor& visit);
// Puts the taken rows in the order they are served, and may drop rows
// (best first and a limit per name belong here). Empty: the store's order.
// An order that reads anything besides the rows says so with a probe of
// that thing's state; an order made from a bare function may depend on
// anything, so with it every request builds its answer afresh.
using ServedRowOrder = StatedFunction<void(std::vector<ServedRow>& rows)>;

struct ListServerOptions {
  std::string listenAddress = "127.0.0.1";  // IPv4 or IPv6 literal
  std::uint16_t port = 8080;                // 0: any free port (see port())
  unsigned connectionLimit = 64;
  unsigned perClientLimit = 16;      // connections from one address at once; 0: no limit
  unsigned keptForNewClients = 16;   // slots connections waiting for their header may not take (at most a quarter)
  unsigned headerDeadlineMs = 10000;  // to send a request's whole header; 0: none
  unsigned idleTimeoutSeconds = 15;
  std::size_t connectionMemory = 16 * 1024;  // request line and headers must fit
  unsigned threads = 4;
  std::string separator = ",";  // of /live.txt
  std::string guidePath;        // the kept guide (guidePathFor of the store); empty: none
  ServedRowOrder order;
  // Who may read: with a token, every request must carry it ("?token=" or
  // "Authorization: Bearer"), or gets 401; with networks, a client outside
  // them gets 403. Empty: anyone who reaches the address. The token is
  // either given plain (hashed in memory at start) or as its stored hash
  // (token_hash.h); a damaged hash keeps the server from starting.
  std::string token;
  std::vector<ClientNetwork> allowedClients;
  // GET /status (JSON, UTF-8) and GET / (a page, UTF-8), when given; built
  // at each request. `address` is the playlist's address as the client
  // reached it ("http://HOST/live.m3u"), with the token that client
  // presented.
  std::function<std::string()> statusJson;
  std::function<std::string(const std::string& playlistAddress)> statusPage;
};

class ListServer {
 public:
  ListServer();
  ~ListServer();  // stops
  ListServer(const ListServer&) = delete;
  ListServer& operator=(const ListServer&) = delete;

  // Starts answering. A bad address or a port in use gives a failure whose
  // text (GBK) says so.
  StoreStatus start(const ListServerOptions& options, StoreRowsReader rows);
  // Stops answering and waits for the requests in progress.
  void stop();
  bool running() const;
  // The port it listens on (the chosen one when started with port 0).
  std::uint16_t port() const;
  // "http://ADDRESS:PORT/live.m3u" while running; empty otherwise.
  std::string playlistUrl() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// "ADDR:PORT", "[V6]:PORT" or ":PORT" into `options` (an empty address keeps
// 127.0.0.1). Returns an empty text, or what is wrong (UTF-8).
std::string parseListenAddress(const std::string& text, ListServerOptions* options);

// The text (GBK) for a served list that could not start on `where`
// ("ADDRESS:PORT"): the reason a bind of that address gave (`bindError`,
// an errno; 0 when it bound, so the reason is unknown) in Chinese.
std::string listServerStartFailureText(const std::string& where, int bindError);

// The body of one answer (for tests and the bench): what GET `path` with
// `all` gives (/live.m3u as built, before its #EXTM3U line is pointed at
// the served guide). `contentType` gets the type; a path not served, or
// the guide while none is kept, gives NotFound.
StoreStatus buildServedList(const std::string& path, bool all, const ListServerOptions& options,
                            const StoreRowsReader& rows, std::string* body, std::string* contentType);

}  // namespace tivora
