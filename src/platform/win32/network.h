// The network watch behind watch_network: the network list manager's connectivity events, taken
// through its connection point.
#pragma once

// clang-format off
#include "platform/win32/backend.h"
#include <netlistmgr.h>
#include <ocidl.h>
#include <wrl/client.h>
// clang-format on

namespace kv::platform::win32 {

class NetworkWatch {
 public:
  // `post` hands a task to the UI thread (the manager may report on a thread of its own);
  // `on_available` runs there each time the network becomes reachable after it was not.
  NetworkWatch(std::function<void(std::function<void()>)> post, std::function<void()> on_available);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // UI thread, inside its COM apartment. Reads the connectivity now and registers for its changes.
  Result<void> start();
  // UI thread. Unregisters: the manager reports nothing more.
  void stop();
  // UI thread. One report of the manager, as it arrives through `post`.
  void connectivity_changed(NLM_CONNECTIVITY connectivity);
  bool available() const;

 private:
  struct State;
  class Sink;
  std::function<void(std::function<void()>)> post_;
  std::shared_ptr<State> state_;
  Microsoft::WRL::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

}  // namespace kv::platform::win32
