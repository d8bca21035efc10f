// The network watch (the network list manager's events) and the user's interface languages.
#include "platform/win32/network.h"

namespace kv::platform::win32 {

using Microsoft::WRL::ComPtr;

namespace {

// What GIO calls an available network: a route beyond the local subnet, on either protocol. A
// network the manager finds without internet access may still reach the web host (a proxy, a
// probe that is blocked), so "local network" counts too.
bool reachable(NLM_CONNECTIVITY connectivity) {
  constexpr int beyond_subnet = NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV4_INTERNET |
                                NLM_CONNECTIVITY_IPV6_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_INTERNET;
  return (static_cast<int>(connectivity) & beyond_subnet) != 0;
}

}  // namespace

struct NetworkWatch::State {
  std::function<void()> on_available;
  bool available = false;

  void changed(NLM_CONNECTIVITY connectivity) {
    const bool was = available;
    available = reachable(connectivity);
    // The manager also reports changes that leave the network reachable (IPv6 coming up beside
    // IPv4); only the return of a lost network is news.
    if (available && !was && on_available) on_available();
  }
};

// The manager's events, handed to the UI thread; one that arrives after the watch is gone finds
// no state and does nothing.
class NetworkWatch::Sink final : public ComObject<INetworkListManagerEvents> {
 public:
  Sink(std::function<void(std::function<void()>)> post, std::weak_ptr<State> state)
      : ComObject(IID_INetworkListManagerEvents), post_(std::move(post)), state_(std::move(state)) {}
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    post_([state = state_, connectivity] {
      if (auto live = state.lock()) live->changed(connectivity);
    });
    return S_OK;
  }

 private:
  std::function<void(std::function<void()>)> post_;
  std::weak_ptr<State> state_;
};

NetworkWatch::NetworkWatch(std::function<void(std::function<void()>)> post,
                           std::function<void()> on_available)
    : post_(std::move(post)), state_(std::make_shared<State>()) {
  state_->on_available = std::move(on_available);
}

NetworkWatch::~NetworkWatch() {
  stop();
}

Result<void> NetworkWatch::start() {
  if (point_) return {};
  ComPtr<INetworkListManager> manager;
  HRESULT result = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                    reinterpret_cast<void**>(manager.GetAddressOf()));
  if (FAILED(result)) return fail("no network list manager (" + std::to_string(result) + ")");
  NLM_CONNECTIVITY now = NLM_CONNECTIVITY_DISCONNECTED;
  if (SUCCEEDED(manager->GetConnectivity(&now))) state_->available = reachable(now);

  ComPtr<IConnectionPointContainer> container;
  result = manager->QueryInterface(IID_IConnectionPointContainer,
                                   reinterpret_cast<void**>(container.GetAddressOf()));
  if (FAILED(result)) return fail("the network list manager has no events (" + std::to_string(result) + ")");
  ComPtr<IConnectionPoint> point;
  result = container->FindConnectionPoint(IID_INetworkListManagerEvents, &point);
  if (FAILED(result))
    return fail("the network list manager has no connectivity events (" + std::to_string(result) + ")");
  ComPtr<INetworkListManagerEvents> sink;
  sink.Attach(new Sink(post_, state_));
  DWORD cookie = 0;
  result = point->Advise(sink.Get(), &cookie);
  if (FAILED(result)) return fail("cannot register for connectivity events (" + std::to_string(result) + ")");
  point_ = std::move(point);
  cookie_ = cookie;
  return {};
}

void NetworkWatch::stop() {
  if (point_) point_->Unadvise(cookie_);
  point_.Reset();
  cookie_ = 0;
}

void NetworkWatch::connectivity_changed(NLM_CONNECTIVITY connectivity) {
  state_->changed(connectivity);
}

bool NetworkWatch::available() const {
  return state_->available;
}

void Win32Platform::watch_network(std::function<void()> on_available) {
  on_network_available_ = std::move(on_available);
  if (network_) return;
  auto watch = std::make_unique<NetworkWatch>(
      [lifeline = lifeline_](std::function<void()> task) { lifeline->post(std::move(task)); },
      [this] {
        if (on_network_available_) on_network_available_();
      });
  // Without the manager's events the failed-load page keeps its own retries; only the early one
  // when the network returns is lost.
  if (watch->start()) network_ = std::move(watch);
}

std::vector<std::string> Win32Platform::ui_languages() {
  ULONG count = 0, size = 0;
  std::vector<std::string> out;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return out;
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return out;
  for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) out.push_back(windows_desktop::to_utf8(p));
  return out;
}

}  // namespace kv::platform::win32
