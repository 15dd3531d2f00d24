#include "app/headless/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "app/headless/StatusJson.h"
#include "base/ParseDecimal.h"
#include "base/ThreadPriority.h"

namespace {

MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* /*uploadData*/, std::size_t* uploadSize, void** state) {
  return static_cast<HttpServer*>(self)->HandleRequest(connection, url, method, version, uploadSize, state) ? MHD_YES
                                                                                                         : MHD_NO;
}

// The answer to a request has gone out (or the request ended otherwise).
void OnCompleted(void* self, MHD_Connection* connection, void** /*state*/, MHD_RequestTerminationCode /*how*/) {
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
    static_cast<HttpServer*>(self)->deadlines().Answered(info->socket_context);
}

// Each connection's socket is watched for its requests' deadlines from its
// accept until the library lets it go.
void OnConnection(void* self, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code) {
  RequestDeadlines& deadlines = static_cast<HttpServer*>(self)->deadlines();
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socketContext = info ? deadlines.Opened(info->connect_fd) : nullptr;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    deadlines.Closed(*socketContext);
    *socketContext = nullptr;
  }
}

// A whole decimal number of at most 4 digits (no sign, no leading '+'), or nothing.
std::optional<int> SmallNumber(std::string_view text) {
  if (text.size() > 4) return std::nullopt;
  const auto value = ParseDecimal(text, 0, 9999);
  return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

}  // namespace

unsigned PerAddressLimitFor(const std::string& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127) return 0;
  return HttpServer::kPerAddressLimit;
}

HttpServer::HttpServer(HttpSettings settings, const SnapshotBoard& board, const TileVersions& versions,
                       LiveTiles& tiles)
    : settings_(std::move(settings)),
      board_(board),
      versions_(versions),
      tiles_(tiles),
      files_(settings_.showPlayers, settings_.leafletDir, &missing_),
      deadlines_(settings_.requestDeadline) {
  etagPrefix_ = std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-";
}

HttpServer::~HttpServer() { Stop(); }

Status HttpServer::Start() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(settings_.port));
  const std::string subject = settings_.address + ":" + std::to_string(settings_.port);
  if (::inet_pton(AF_INET, settings_.address.c_str(), &address.sin_addr) != 1)
    return Status::Error(Status::Step::kAddress, subject, EINVAL);
  deadlines_.Start();
  // The library's worker threads inherit the priority of the thread that
  // starts the library: a short-lived lowered one, so that no picture ever
  // takes the core from the game thread in the middle of a tick.
  int error = 0;
  std::thread starter([&] {
    (void)LowerThreadPriority();
    errno = 0;
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL,
                               0, nullptr, nullptr, &OnRequest, this,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
                               // A fixed set of threads, each serving many
                               // connections: every tile comes over a fresh
                               // connection, and a thread made and ended for
                               // each cost the kernel work that preempted the
                               // game thread.
                               MHD_OPTION_THREAD_POOL_SIZE, kWorkerThreads,
                               MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                               // Beyond it a connection is closed at once; 0 is no limit.
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings_.perAddressLimit,
                               MHD_OPTION_CONNECTION_TIMEOUT, kTimeoutSeconds,
                               MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this,
                               MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this,
                               // Headers beyond this are refused by the library with a 4xx.
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(16 * 1024),
                               MHD_OPTION_END);
    error = errno;
  });
  starter.join();
  if (!daemon_) {
    deadlines_.Stop();
    return Status::Error(Status::Step::kBind, subject, error != 0 ? error : EADDRNOTAVAIL);
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : settings_.port;
  return Status::Ok();
}

void HttpServer::Stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  deadlines_.Stop();
}

bool HttpServer::HandleRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                               std::size_t* uploadSize, void** state) {
  const bool readOnly = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  // HTTP/1.1 requires a Host header; a request without one is malformed.
  const bool hostless = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 &&
                        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  // A GET or HEAD is answered once the request is in whole, body and all
  // (a body is read and dropped): an answer queued any earlier makes the
  // library close the connection after it, and a browser would need a new
  // connection for every tile. A refusal goes out at once, before any body
  // is read, and the library then closes the connection rather than read
  // what follows.
  if (readOnly && !hostless) {
    static char headersIn;
    if (*state == nullptr) {
      *state = &headersIn;
      return true;
    }
    if (*uploadSize != 0) {
      *uploadSize = 0;
      return true;
    }
  }
  // The request's deadline ends here; the answer may take the time it needs.
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
    deadlines_.Arrived(info->socket_context);
  Response response;
  if (hostless) {
    response.code = MHD_HTTP_BAD_REQUEST;
    response.body = "HTTP/1.1 needs a Host header.\n";
  } else if (!readOnly) {
    response.code = MHD_HTTP_METHOD_NOT_ALLOWED;
    response.body = "Only GET and HEAD are served here.\n";
    response.allow = "GET, HEAD";
  } else {
    response = Route(connection, url);
  }
  return Send(connection, response);
}

HttpServer::Response HttpServer::Route(MHD_Connection* connection, const std::string& path) {
  Response response;
  if (const StaticFile* file = files_.Find(path)) {
    response.contentType = file->contentType;
    response.body = file->body;
    return response;
  }
  if (path.rfind("/tiles/", 0) == 0) return Tile(connection, path);
  if (path == "/status.json") {
    response.contentType = "application/json";
    response.body = StatusJson(*board_.Latest(), settings_.version);
    return response;
  }
  if (path == "/healthz") return Health();
  if (path == "/metrics") {
    response.contentType = "text/plain; version=0.0.4; charset=utf-8";
    response.body = FormatMetrics(*board_.Latest(), counts_);
    return response;
  }
  if (path == "/changes.json") {
    const char* sinceText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "since");
    std::uint64_t since = 0;
    if (sinceText) {
      const std::string_view text(sinceText);
      const auto parsed = ParseDecimal(text, 0, std::numeric_limits<long long>::max());
      if (parsed) since = static_cast<std::uint64_t>(*parsed);
      if (!parsed) {
        response.code = MHD_HTTP_BAD_REQUEST;
        response.body = "since: a version number, please\n";
        return response;
      }
    }
    // The newest number first: every tile it covers is then in the list.
    const std::uint64_t latest = versions_.latest();
    response.contentType = "application/json";
    response.body = ChangesJson(latest, since >= latest ? std::vector<std::pair<int, int>>{} : versions_.ChangedSince(since));
    return response;
  }
  if (path == "/players.json" && settings_.showPlayers) {
    response.contentType = "application/json";
    response.body = PlayersJson(*board_.Latest());
    return response;
  }
  response.code = MHD_HTTP_NOT_FOUND;
  response.body = "Not found.\n";
  return response;
}

HttpServer::Response HttpServer::Health() const {
  // The game thread publishes a snapshot after every tick; one that has not
  // come for a while means the loop hangs, whatever the old copy says.
  const auto age = std::chrono::steady_clock::now() - board_.Latest()->madeAt;
  const double seconds = std::chrono::duration<double>(age).count();
  char text[96];
  Response response;
  if (age <= kHealthyTickAge) {
    std::snprintf(text, sizeof text, "ok: last tick %.1f s ago\n", seconds);
  } else {
    response.code = MHD_HTTP_SERVICE_UNAVAILABLE;
    std::snprintf(text, sizeof text, "no tick for %.1f s: the game loop hangs\n", seconds);
  }
  response.body = text;
  response.cacheControl = "no-store";
  return response;
}

HttpServer::Response HttpServer::Tile(MHD_Connection* connection, const std::string& path) {
  Response response;
  response.code = MHD_HTTP_NOT_FOUND;
  response.body = "No such tile.\n";
  // /tiles/{z}/{x}/{y}.png, each number plain decimal.
  std::string_view rest = std::string_view(path).substr(std::strlen("/tiles/"));
  constexpr std::string_view kSuffix = ".png";
  if (rest.size() <= kSuffix.size() || rest.substr(rest.size() - kSuffix.size()) != kSuffix) return response;
  rest.remove_suffix(kSuffix.size());
  std::optional<int> numbers[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t slash = rest.find('/');
    if ((i < 2) != (slash != std::string_view::npos)) return response;
    numbers[i] = SmallNumber(rest.substr(0, slash));
    if (!numbers[i]) return response;
    rest = i < 2 ? rest.substr(slash + 1) : std::string_view();
  }
  const int z = *numbers[0], x = *numbers[1], y = *numbers[2];
  if (!TileInRange(z, x, y)) return response;

  const std::string current = "\"" + etagPrefix_ + std::to_string(versions_.Of(z, x, y)) + "\"";
  const char* asked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  if (asked && current == asked) {
    response.code = MHD_HTTP_NOT_MODIFIED;
    response.body.clear();
    response.etag = current;
    return response;
  }
  const std::optional<LiveTiles::Png> png = tiles_.Get(z, x, y);
  if (!png) {
    response.code = MHD_HTTP_SERVICE_UNAVAILABLE;
    response.body = "The map could not be read just now; try again.\n";
    return response;
  }
  response.code = MHD_HTTP_OK;
  response.contentType = "image/png";
  response.body.assign(png->bytes->begin(), png->bytes->end());
  response.etag = "\"" + etagPrefix_ + std::to_string(png->version) + "\"";
  return response;
}

bool HttpServer::Send(MHD_Connection* connection, const Response& response) {
  counts_.Count(response.code);
  MHD_Response* mhd =
      MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!mhd) return false;
  MHD_add_response_header(mhd, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
  MHD_add_response_header(mhd, MHD_HTTP_HEADER_CACHE_CONTROL, response.cacheControl.c_str());
  MHD_add_response_header(mhd, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(mhd, "Content-Security-Policy",
                          "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  if (!response.etag.empty()) MHD_add_response_header(mhd, MHD_HTTP_HEADER_ETAG, response.etag.c_str());
  if (!response.allow.empty()) MHD_add_response_header(mhd, MHD_HTTP_HEADER_ALLOW, response.allow.c_str());
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.code), mhd);
  MHD_destroy_response(mhd);
  return queued == MHD_YES;
}
