// WebRig: a Server switched on at loopback with the web server beside it, in
// one process, as quellmoor-serverd wires them: a game thread of its own
// ticks the server (every `tickPeriod`), publishes after each tick and copies
// tile blocks between ticks; the test thread talks HTTP and game protocol.
// Work the test wants done on the game thread (a paint) goes through
// OnGameThread, so that the map is only ever written there.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/headless/WebFeed.h"
#include "support/ServerRig.h"

// The web server's limits, where a test sets them apart from the defaults.
struct WebRigLimits {
  unsigned perAddressLimit = 0;
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(10)};
};

class WebRig : public EventSink {
 public:
  explicit WebRig(bool showPlayers = false, std::chrono::milliseconds tickPeriod = std::chrono::milliseconds(20),
                  WebRigLimits limits = {})
      : tickPeriod_(tickPeriod),
        metrics_(showPlayers),
        web_(HttpSettings{"127.0.0.1", 0, showPlayers, "9.9.9-test", StaticFiles::kLeafletDir,
                          limits.perAddressLimit, limits.requestDeadline},
             metrics_) {
    server_.SetEventSink(this);
    server_.SwitchOn("127.0.0.1", 0);
    server_.map()->FillInitialPattern();
    // The characters the web tests log in (password "pw").
    for (const char* name : {"Alrik", "Zed<b>\"\xe4"}) server_.PreloadAccount(name, CheapHash("pw"));
    started_ = web_.Start(server_);
    gamePort_ = server_.BoundPort();
    game_ = std::thread([this] { Run(); });
  }
  ~WebRig() override {
    stop_ = true;
    game_.join();
    web_.Stop();
  }
  WebRig(const WebRig&) = delete;
  WebRig& operator=(const WebRig&) = delete;

  // The server's events feed the metrics, as in quellmoor-serverd.
  void OnServerEvent(const ServerEvent& event) override { metrics_.OnServerEvent(event); }

  const Status& started() const { return started_; }
  int httpPort() const { return web_.port(); }
  int gamePort() const { return gamePort_; }
  WebFeed& web() { return web_; }

  // Runs `work` on the game thread between two ticks and waits for it; the
  // result is published with the next tick.
  void OnGameThread(std::function<void(Server&)> work) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      work_.push_back([&](Server& s) {
        work(s);
        done.set_value();
      });
    }
    done.get_future().wait();
  }
  // Waits until two more ticks have been published (the last work is in).
  void AwaitTicks(int count = 2) {
    const std::uint64_t target = ticks_.load() + static_cast<std::uint64_t>(count);
    while (ticks_.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  void Run() {
    auto nextTick = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{web_.wakeFd(), POLLIN, 0};
      if (::poll(&p, 1, 2) > 0) web_.ServeCopies(server_);
      std::vector<std::function<void(Server&)>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(work_);
      }
      for (auto& w : work) w(server_);
      if (std::chrono::steady_clock::now() < nextTick) continue;
      const auto start = std::chrono::steady_clock::now();
      server_.OnTick();
      metrics_.OnTick(server_, std::chrono::steady_clock::now() - start);
      web_.AfterTick(server_);
      ++ticks_;
      nextTick += tickPeriod_;
    }
  }

  std::chrono::milliseconds tickPeriod_;
  Server server_;
  MetricsRecorder metrics_;
  WebFeed web_;
  Status started_;
  int gamePort_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void(Server&)>> work_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> ticks_{0};
  std::thread game_;
};
