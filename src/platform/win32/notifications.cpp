// Notifications as WinRT toasts, each shown on a thread of its own: the notification platform is a
// cross-process call that neither the loop nor the page should wait for. The verdict comes back to
// the loop; a platform that is gone by then drops it.

#include <roapi.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/win32/backend.h"
#include "platform/win32/toasts.h"

namespace kv::platform::win32 {
namespace {

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

Result<void> show_toast(const std::wstring& xml, const std::wstring& app_id) {
  // A thread of its own, so the multithreaded apartment: no message loop needed for the calls.
  const HRESULT initialised = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(initialised))
    return fail("the Windows Runtime could not be initialised (" + hresult_text(initialised) + ")");
  const HRESULT shown = kv_show_toast(xml.c_str(), app_id.c_str());
  // A short pause before the apartment closes, as the notification platform may still be taking
  // the toast.
  if (SUCCEEDED(shown)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RoUninitialize();
  if (FAILED(shown)) return fail("the toast was not shown (" + hresult_text(shown) + ")");
  return {};
}

}  // namespace

void Win32Platform::show_notification(const Notification& notification,
                                      std::function<void(Result<void>)> done) {
  std::thread([lifeline = lifeline_, xml = windows_desktop::to_wide(notification.toast_xml),
               app_id = windows_desktop::to_wide(notification.app_user_model_id),
               done = std::move(done)]() mutable {
    auto result = show_toast(xml, app_id);
    lifeline->post([done = std::move(done), result = std::move(result)] {
      if (done) done(result);
    });
  }).detach();
}

}  // namespace kv::platform::win32
