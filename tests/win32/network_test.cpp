// The Win32 network watch: only the return of a lost network is news, and registering with the
// network list manager and unregistering again neither fails nor hangs (under wine too).
#include "platform/win32/network.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "win32/make_platform.h"

namespace kv::testing {
namespace {

using platform::win32::NetworkWatch;

NLM_CONNECTIVITY both(NLM_CONNECTIVITY a, NLM_CONNECTIVITY b) {
  return static_cast<NLM_CONNECTIVITY>(static_cast<int>(a) | static_cast<int>(b));
}

TEST(Win32NetworkWatch, OnlyTheReturnOfALostNetworkIsReported) {
  int reported = 0;
  NetworkWatch watch([](std::function<void()> task) { task(); }, [&] { ++reported; });
  struct Step {
    NLM_CONNECTIVITY connectivity;
    bool available;
    int reported;
  } steps[] = {
      {NLM_CONNECTIVITY_IPV4_INTERNET, true, 1},  // not started: it counts as lost before
      {both(NLM_CONNECTIVITY_IPV4_INTERNET, NLM_CONNECTIVITY_IPV6_INTERNET), true, 1},
      {NLM_CONNECTIVITY_IPV4_LOCALNETWORK, true, 1},  // a route beyond the subnet, no internet probe
      {NLM_CONNECTIVITY_IPV4_SUBNET, false, 1},
      {NLM_CONNECTIVITY_IPV6_LOCALNETWORK, true, 2},
      {NLM_CONNECTIVITY_DISCONNECTED, false, 2},
      {both(NLM_CONNECTIVITY_IPV4_NOTRAFFIC, NLM_CONNECTIVITY_IPV6_NOTRAFFIC), false, 2},
      {NLM_CONNECTIVITY_IPV6_SUBNET, false, 2},
      {NLM_CONNECTIVITY_IPV6_INTERNET, true, 3},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    watch.connectivity_changed(steps[i].connectivity);
    EXPECT_EQ(watch.available(), steps[i].available) << i;
    EXPECT_EQ(reported, steps[i].reported) << i;
  }
}

TEST(Win32NetworkWatch, RegistersWithTheNetworkListManagerAndUnregisters) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    std::vector<std::function<void()>> posted;
    NetworkWatch watch([&](std::function<void()> task) { posted.push_back(std::move(task)); }, [] {});
    auto started = watch.start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(watch.start());  // the registration it has
    watch.stop();
    watch.stop();  // nothing left to unregister
    started = watch.start();
    EXPECT_TRUE(started) << started.error();
  }  // still registered: the destructor unregisters
  CoUninitialize();
}

TEST(Win32NetworkWatch, ThePlatformWatchesUntilItGoes) {
  auto created = make_win32_platform();
  ASSERT_TRUE(created) << created.error();
  auto& platform = **created;
  platform.watch_network([] {});
  platform.watch_network([] {});  // replaces the callback, keeps the registration
  EXPECT_EQ(platform.run([&] { platform.quit(0); }), 0);
  created->reset();  // unregisters on the way out
}

}  // namespace
}  // namespace kv::testing
