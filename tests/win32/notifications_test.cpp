// Toasts through the Win32 backend. Wine has no WinRT notification classes: there the toast ends
// at the first activation with "class not registered", reported to the loop and nowhere else, and
// the page's call has its null answer all the same.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/builder.h"
#include "config/context.h"
#include "notification/service.h"
#include "notification/toast.h"
#include "platform/win32/backend.h"
#include "shell/shell.h"
#include "win32/make_platform.h"

namespace kv::testing {
namespace {

std::unique_ptr<platform::Platform> make_platform() {
  auto created = make_win32_platform();
  EXPECT_TRUE(created) << created.error();
  return created ? std::move(*created) : nullptr;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Long enough for any answer; a toast that hangs fails the test instead of the gate.
constexpr std::chrono::seconds kLimit{20};

TEST(Win32Toasts, AToastIsAnsweredOnceOnTheLoopWithWindowsVerdict) {
  auto platform = make_platform();
  ASSERT_TRUE(platform);
  platform::Notification notification;
  notification.toast_xml = notification::build_toast_xml({"A & B", "x < y", "Mail"}, 10);
  notification.app_user_model_id = "com.kestravo.desktop";
  const DWORD ui_thread = GetCurrentThreadId();
  int answers = 0;
  std::optional<Result<void>> verdict;
  bool on_ui_thread = false;
  platform->post_delayed(kLimit, [&] { platform->quit(2); });
  const int code = platform->run([&] {
    platform->show_notification(notification, [&](Result<void> shown) {
      ++answers;
      on_ui_thread = GetCurrentThreadId() == ui_thread;
      verdict = std::move(shown);
      platform->quit(0);
    });
  });
  EXPECT_EQ(code, 0) << "no answer within the limit";
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(on_ui_thread);
  ASSERT_TRUE(verdict);
  if (under_wine()) {
    ASSERT_FALSE(*verdict);
    EXPECT_EQ(verdict->error(), "the toast was not shown (0x80040154)");
  }
}

TEST(Win32Toasts, NotifyThroughTheRealBackendAnswersNullAndTheLoopEndsNormally) {
  auto platform = make_platform();
  ASSERT_TRUE(platform);
  Builder builder;
  builder.service(std::make_unique<notification::NotificationService>());
  auto built = builder.build(*platform, make_app_context().value(), {"kestravo"});
  ASSERT_TRUE(built) << built.error();
  std::unique_ptr<Shell> shell = std::move(*built);
  std::optional<InvokeResponse> answer;
  const int code = platform->run([&] {
    CommandRequest request;
    request.key = "plugin:notification|notify";
    request.command = "notify";
    request.payload = Json{{"options", {{"title", "T"}, {"body", "B"}, {"sound", "Default"}}}};
    request.shell = shell.get();
    shell->find_handler("notification")->invoke(request, [&](InvokeResponse r) { answer = std::move(r); });
    // Time for the toast's thread to come back with its verdict, which goes to the log only.
    platform->post_delayed(std::chrono::milliseconds(1500), [&] { platform->quit(0); });
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, InvokeResponse::Kind::Json);
  EXPECT_EQ(answer->json, "null");
  shell.reset();
}

}  // namespace
}  // namespace kv::testing
