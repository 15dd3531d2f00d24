// StatusRecorder: an event sink for tests of the server core. It words each
// event as the console does (app/EventWords.h) and keeps the status and
// client texts that result, every status text put on screen, and the events.
#pragma once

#include <string>
#include <vector>

#include "app/EventWords.h"
#include "server/Server.h"
#include "server/ServerEvents.h"

class StatusRecorder : public EventSink {
 public:
  explicit StatusRecorder(Server& server, std::string initialStatus = {}) : server_(server), statusText_(std::move(initialStatus)) {
    server_.SetEventSink(this);
  }
  ~StatusRecorder() override { server_.SetEventSink(nullptr); }
  StatusRecorder(const StatusRecorder&) = delete;
  StatusRecorder& operator=(const StatusRecorder&) = delete;

  void OnServerEvent(const ServerEvent& event) override {
    events.push_back(event);
    const ConsoleWords words = WordEvent(event);
    if (words.statusText) statusText_ = *words.statusText;
    if (words.clientText) clientText_ = *words.clientText;
    if (words.showFields) {
      ++shows;
      if (!statusText_.empty() && (shown.empty() || shown.back() != statusText_)) shown.push_back(statusText_);
    }
  }

  const std::string& statusText() const { return statusText_; }
  const std::string& clientText() const { return clientText_; }
  void SetStatusText(std::string text) { statusText_ = std::move(text); }
  void SetClientText(std::string text) { clientText_ = std::move(text); }

  std::vector<ServerEvent> events;
  std::vector<std::string> shown;  // status texts on screen, one entry per change
  int shows = 0;                   // how often the fields were put on screen

 private:
  Server& server_;
  std::string statusText_;
  std::string clientText_;
};
