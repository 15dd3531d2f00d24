// HttpServer: the live map page, its tiles, /status.json and /metrics over
// HTTP, on libmicrohttpd's threads (kWorkerThreads of them, each serving
// many connections; a worker busy with a tile takes no new connection, the
// others do, so one slow picture does not hold up /healthz). Limits: at most
// 32 connections at once (more wait in the listen queue until one ends), and
// as many per client address as the settings say;
// 10 s without progress ends a connection, and so does a request that has
// not come in whole within 10 s of its first byte (RequestDeadlines),
// however slowly it trickles in. A connection is kept for the client's next
// request unless it asks for a close, as a browser keeps a few to fetch
// every tile over them. Every answer comes from published copies
// (SnapshotBoard, TileVersions, LiveTiles); nothing here touches the game's
// state, and no request reaches the game.
//
// Routes (GET and HEAD only, anything else 405):
//   /                       the page; /map.js, /map.css, /leaflet/... its files
//   /tiles/{z}/{x}/{y}.png  a tile (ETag, 304 on If-None-Match); out of range 404
//   /changes.json?since=N   the deepest tiles changed after version N
//   /status.json            version, uptime, round, players, slots, last save
//   /metrics                Prometheus text format
//   /healthz                200 while the game thread has published a tick
//                           within kHealthyTickAge, else 503 with the reason
//   /players.json           names and positions, only with showPlayers; else 404
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/headless/LiveTiles.h"
#include "app/headless/RequestDeadlines.h"
#include "app/headless/SnapshotBoard.h"
#include "app/headless/StaticFiles.h"
#include "app/headless/TileVersions.h"
#include "app/metrics/MetricsText.h"
#include "base/Status.h"

struct MHD_Daemon;
struct MHD_Connection;

struct HttpSettings {
  std::string address = "127.0.0.1";  // IPv4 text
  int port = 0;                       // 0: the system chooses
  bool showPlayers = false;
  std::string version;                // for /status.json
  std::string leafletDir = StaticFiles::kLeafletDir;
  // Connections at once from one client address; 0: only the overall limit.
  // PerAddressLimitFor gives the daemon's choice for its address.
  unsigned perAddressLimit = 0;
  // A request must come in whole within this of its first byte.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(10)};
};

// The per-address limit for a server listening on `address`: none on a
// loopback address (127.0.0.0/8), where every client is this machine, a
// reverse proxy in front most of all; HttpServer::kPerAddressLimit on any
// other, so that one client cannot take all the connections.
unsigned PerAddressLimitFor(const std::string& address);

class HttpServer {
 public:
  static constexpr unsigned kConnectionLimit = 32;
  // Threads that serve the connections and draw the tiles, lowered as work
  // that can wait. More than a machine's cores leaves threads to answer while
  // others wait for the game loop to copy map blocks.
  static constexpr unsigned kWorkerThreads = 4;
  static constexpr unsigned kTimeoutSeconds = 10;
  static constexpr unsigned kPerAddressLimit = 8;
  // /healthz answers 200 while the latest snapshot is younger than this.
  static constexpr std::chrono::seconds kHealthyTickAge{5};

  // The published state it answers from; all must outlive the server.
  HttpServer(HttpSettings settings, const SnapshotBoard& board, const TileVersions& versions, LiveTiles& tiles);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts the threads. On failure nothing runs and the Status
  // names the address (Step::kAddress with EINVAL for an address text that
  // is no IPv4 address, else Step::kBind with errno).
  Status Start();
  // Stops the threads; open connections are closed. Safe to call twice.
  void Stop();
  // The bound port once started, else -1.
  int port() const { return port_; }
  // Library files of the page that could not be read at start ("" if none).
  const std::string& missingFiles() const { return missing_; }
  const HttpRequestCounts& requestCounts() const { return counts_; }

  // One call of the library's request callback: queues the answer once the
  // request is in (a refusal at once); `uploadSize` and `state` are the
  // callback's. False when not even that could be done (the library then
  // closes the connection).
  bool HandleRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                     std::size_t* uploadSize, void** state);
  // The request deadlines' side of the library's connection callbacks.
  RequestDeadlines& deadlines() { return deadlines_; }

 private:
  struct Response {
    int code = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::string etag;          // empty: none
    std::string cacheControl = "no-cache";
    std::string allow;         // with 405
  };
  Response Route(MHD_Connection* connection, const std::string& path);
  Response Tile(MHD_Connection* connection, const std::string& path);
  Response Health() const;
  bool Send(MHD_Connection* connection, const Response& response);

  HttpSettings settings_;
  const SnapshotBoard& board_;
  const TileVersions& versions_;
  LiveTiles& tiles_;
  std::string missing_;
  StaticFiles files_;
  HttpRequestCounts counts_;
  std::string etagPrefix_;  // differs per run, so that no tag of an earlier run matches
  RequestDeadlines deadlines_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = -1;
};
