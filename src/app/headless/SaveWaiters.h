// SaveWaiters: the control clients waiting for a `save` answer, in the three
// stages a save request goes through. A client hears the outcome of a save
// that began after it asked: when none runs, one is started for it at once
// (`current`); when one runs already, it holds an older picture of the map,
// so the client waits for it to end (`next`) and then for a save of its own,
// started after the tick (`wanted`). Game thread only.
#pragma once

#include <vector>

#include "app/headless/ControlServer.h"

class SaveWaiters {
 public:
  using Clients = std::vector<ControlClientId>;

  // A save was just started for `client`.
  void AwaitStarted(ControlClientId client) { current_.push_back(client); }
  // `client` asked while an older save ran.
  void AwaitNext(ControlClientId client) { next_.push_back(client); }

  // The running save ended: returns its waiters, to be answered with its
  // outcome. Those who asked during it now want a save of their own.
  Clients SaveEnded() {
    Clients ended = std::move(current_);
    current_.clear();
    wanted_.insert(wanted_.end(), next_.begin(), next_.end());
    next_.clear();
    return ended;
  }

  // Someone waits for a save that is not started yet.
  bool saveWanted() const { return !wanted_.empty(); }
  // That save was started: its waiters hear its outcome.
  void WantedSaveStarted() {
    current_.insert(current_.end(), wanted_.begin(), wanted_.end());
    wanted_.clear();
  }
  // That save could not be started: returns its waiters, to be told so.
  Clients TakeWanted() {
    Clients taken = std::move(wanted_);
    wanted_.clear();
    return taken;
  }

  // At the stop, everyone still waiting, in the order they are answered:
  // those behind an older save, those wanting one, those of the last save.
  Clients TakeAll() {
    Clients all = std::move(next_);
    all.insert(all.end(), wanted_.begin(), wanted_.end());
    all.insert(all.end(), current_.begin(), current_.end());
    next_.clear();
    wanted_.clear();
    current_.clear();
    return all;
  }

 private:
  Clients current_;  // answered when the running save ends
  Clients next_;     // asked while an older save ran: need one more
  Clients wanted_;   // that older save ended: theirs starts after the tick
};
