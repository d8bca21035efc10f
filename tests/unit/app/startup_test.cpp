// Start-up path: service order, settings sections, fatal paths and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "app/run.h"
#include "deeplink/service.h"
#include "double/fake_platform.h"

namespace kv {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatform;
using ::testing::HasSubstr;

// What the spies of one test share. The two vectors grow together, so names[i] and sections[i]
// describe the same initialize call.
struct Journal {
  std::vector<std::string> names;
  std::vector<Json> sections;
};

// Stands in for a real service and notes its name and settings in the journal it refers to. Each
// test declares its journal before the builder and the shell, so the journal is destroyed after
// them.
class SpyService : public Service {
 public:
  SpyService(std::string name, Journal& journal, bool fails = false)
      : name_(std::move(name)), journal_(journal), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const Json& settings, ServiceContext&) override {
    // The call is recorded before the failure is decided. A refusing spy therefore still appears
    // in the journal, which is how a test tells "ran and failed" from "was not reached".
    journal_.names.push_back(name_);
    journal_.sections.push_back(settings);
    if (fails_) return fail("spy refused");
    return {};
  }
  bool invoke(CommandRequest&, Responder) override { return false; }

 private:
  std::string name_;
  Journal& journal_;
  bool fails_;
};

// Built by the application's own factory, so the sections the spies receive come from the
// configuration the program uses, not from one written for the tests.
AppContext test_context() {
  AppContext context = make_app_context().value();
  return context;
}

TEST(Startup, RegistersTheThreeServicesInOrder) {
  Builder builder = default_builder();
  std::vector<std::string> names;
  for (const auto& s : builder.services()) names.emplace_back(s->name());
  EXPECT_THAT(names, ElementsAre("deep-link", "notification", "updater"));
}

// The builder has to find each service's settings by the service's name. The three spies borrow
// the real names, and each must see its own section, or null where the configuration has none.
TEST(Startup, InitialisesInRegistrationOrderWithEachSection) {
  FakePlatform fake;
  Journal journal;
  Builder builder;
  builder.service(std::make_unique<SpyService>("deep-link", journal))
      .service(std::make_unique<SpyService>("notification", journal))
      .service(std::make_unique<SpyService>("updater", journal));
  auto shell = builder.build(fake, test_context(), {"kestravo"});
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_THAT(journal.names, ElementsAre("deep-link", "notification", "updater"));
  EXPECT_EQ(journal.sections[0], Json::parse(R"({"desktop":{"schemes":["kestravo"]}})"));
  EXPECT_TRUE(journal.sections[1].is_null());  // no "notification" section
  // The placeholders are still in the text: a service gets the endpoint as configured, not yet
  // filled in with a target or version.
  EXPECT_EQ(journal.sections[2]["endpoints"][0],
            web_host_root() + "/api/v1/desktop-update/{{target}}/{{current_version}}");
}

// The first spy refuses, so the journal must hold its name alone. A second name would mean that
// the build went on after an error.
TEST(Startup, FirstFailingInitialisationStopsTheBuild) {
  FakePlatform fake;
  Journal journal;
  Builder builder;
  builder.service(std::make_unique<SpyService>("deep-link", journal, true))
      .service(std::make_unique<SpyService>("updater", journal));
  auto shell = builder.build(fake, test_context(), {"kestravo"});
  ASSERT_FALSE(shell);
  EXPECT_THAT(shell.error(), HasSubstr("spy refused"));
  EXPECT_THAT(journal.names, ElementsAre("deep-link"));
}

TEST(Startup, InsecureUpdaterEndpointEndsWith101AndNoWindow) {
  FakePlatform fake;
  ::testing::internal::CaptureStderr();
  const int code = run(fake, {"kestravo"}, [] {
    AppContext context = make_app_context().value();
    // Only the scheme matters here: plain http has to be refused during start-up. The factory
    // changes a copy of the real context, so everything else in it stays valid and cannot cause
    // the failure.
    context.config.plugins["updater"]["endpoints"] = Json::array({"http://example.com/update"});
    return context;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("error running Kestravo desktop app: "));
  EXPECT_THAT(err, HasSubstr("The configured updater endpoint must use a secure protocol like `https`."));
  EXPECT_THAT(fake.calls, ::testing::Not(::testing::Contains(HasSubstr("create_window"))));
}

TEST(Startup, ContextConstructionFailureEndsWith101) {
  FakePlatform fake;
  ::testing::internal::CaptureStderr();
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void. The exception must not leave run: it becomes exit code 101 and a "panicked"
  // message.
  const int code = run(fake, {"kestravo"}, []() -> AppContext { throw std::runtime_error("boom"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("panicked"));
  // Stricter than the endpoint test above: with no context, the platform is not called at all, not
  // even to start its loop.
  EXPECT_TRUE(fake.calls.empty());
}

// Uses most of an 8 MiB stack; called only on a thread known to have one.
[[gnu::noinline]] void use_six_mebibytes_of_stack() {
  // volatile keeps the array and its writes from being optimised away, and writing both ends
  // reaches across the whole 6 MiB. As the function is not inlined, its frame is reserved only
  // when it is called, after the caller's size check.
  volatile char big[6 * 1024 * 1024];
  big[0] = 1;
  big[sizeof(big) - 1] = big[0];
}

// The thread's own stack, as the system gave it.
std::size_t own_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
#else
  pthread_attr_t attr;
  // A failed query gives 0, which skips the large frame and then fails the size expectation, so it
  // cannot pass unnoticed.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
#endif
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  // A thread that does not ask gets the default, which here is made small (on Linux it is often
  // 8 MiB already, which would hide a missing request; a Windows thread gets the executable's
  // reserve, 2 MiB).
#ifndef _WIN32
  pthread_attr_t saved;
  // The default applies to the whole process, so it is kept here and put back once the context has
  // been built.
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);
#endif

  std::string thread_name;
  std::size_t stack = 0;
  // The callback runs on the start-up thread and writes to this test's locals. They are read only
  // after the call has returned.
  auto context = build_context_on_startup_thread([&] {
    stack = own_stack_size();
    // On a smaller stack the big frame would crash the whole test program. The guard leaves that
    // case to the size expectation below, which reports it as an ordinary failure.
    if (stack >= 8 * 1024 * 1024) use_six_mebibytes_of_stack();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    return make_app_context();
  });
#ifndef _WIN32
  // Restored before the first ASSERT after the build, since a failing ASSERT leaves the function
  // and later tests would inherit the 1 MiB default.
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&saved);
#endif

  ASSERT_TRUE(context) << context.error();
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // The thread carries its own name (the kernel refuses names over 15 bytes).
  char own[16] = {};
  pthread_getname_np(pthread_self(), own, sizeof own);
  EXPECT_FALSE(thread_name.empty());
  // A new Linux thread starts with its creator's name, so a name that differs from this thread's
  // shows that one was set.
  EXPECT_NE(thread_name, own);
}

// A version constant that does not parse is a failed context build, not an abort.
TEST(Startup, UnparsableVersionIsAContextFailure) {
  FakePlatform fake;
  ::testing::internal::CaptureStderr();
  const int code = run(fake, {"kestravo"}, []() -> Result<AppContext> {
    AppContext context = make_app_context().value();
    // "0.1" lacks the third number of a version. The error travels back as a Result, not as an
    // exception, so the message below is the ordinary start-up error and not "panicked".
    auto package = make_package_metadata("0.1");
    if (!package) return fail(package.error());
    context.package = *package;
    return context;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("error running Kestravo desktop app: package version does not parse"));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(Startup, ClosingTheOnlyWindowEndsWithZero) {
  FakePlatform fake;
  // The close request is raised from inside the loop, once the window exists; it is what brings
  // run to its end.
  fake.on_loop_ready = [](FakePlatform& f) {
    f.raise(f.first_window(), platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
  };
  const int code = run(fake, {"kestravo"});
  EXPECT_EQ(code, 0);
  // The exact order matters: the window is created only after the loop has started, the webview
  // goes before the window that holds it, and quitting comes last.
  EXPECT_THAT(fake.calls, ElementsAre("run", "create_window main", "create_webview main", "destroy_webview",
                                      "destroy_window", "quit 0"));
}

TEST(Startup, WindowCreationFailureIsFatal) {
  FakePlatform fake;
  // The refusal comes while the loop is being set up, later than the context failures above, yet
  // it must end with the same exit code.
  fake.fail_create_window = true;
  ::testing::internal::CaptureStderr();
  const int code = run(fake, {"kestravo"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("Failed to setup app: window system refused"));
}

}  // namespace
}  // namespace kv
