/*
 * Drives the program from registering its services to the exit code of its event loop. The builder
 * gets its services and then the caller's adjustments, the context is built on a separate thread,
 * and both go into the shell, whose loop runs last. A failed context, shell or loop ends the run
 * with one printed line and the start-up exit code.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>

#include "common/log.h"
#include "deeplink/service.h"
#include "notification/service.h"
#include "updater/service.h"

namespace kv {

namespace {

// The failure text below spells this size out as 8MiB, so the two must change together.
constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;
// At most 15 bytes: a longer name is refused and the thread keeps its parent's.
constexpr const char* kStartupThreadName = "kv-make-context";

// Lives on the waiting caller's stack. The new thread writes it and the caller reads it only after
// the join, so it needs no lock.
struct ContextJob {
  const std::function<Result<AppContext>()>* make;
  std::optional<Result<AppContext>> context;
  bool panicked = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), kStartupThreadName);
  // An exception that left a thread's entry function would terminate the process, so it becomes a
  // flag for the caller to report.
  try {
    job->context = (*job->make)();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

Builder default_builder() {
  Builder builder;
  builder.service(std::make_unique<deeplink::DeepLinkService>())
      .service(std::make_unique<notification::NotificationService>())
      .service(std::make_unique<updater::UpdaterService>());
  return builder;
}

Result<AppContext> build_context_on_startup_thread(const std::function<Result<AppContext>()>& make_context) {
  ContextJob job{&make_context, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) return fail("the generated app context panicked during creation");
  if (!*job.context) return fail(std::string(kBuildFailurePrefix) + job.context->error());
  return std::move(*job.context);
}

int startup_failure(std::string_view line) {
  std::cerr << line << "\n";
  return kStartupFailureExitCode;
}

int run(platform::Platform& platform, std::vector<std::string> args,
        const std::function<Result<AppContext>()>& make_context, const std::function<void(Shell&)>& on_built,
        const std::function<void(Builder&)>& adjust_builder) {
  Builder builder = default_builder();
  if (adjust_builder) adjust_builder(builder);
  log::startup_step("services registered");
  auto context = build_context_on_startup_thread(make_context);
  // This error is already the whole line, while a shell error below still needs its prefix.
  if (!context) return startup_failure(context.error());
  log::startup_step("context built");
  auto shell = builder.build(platform, std::move(*context), std::move(args));
  if (!shell) return startup_failure(std::string(kBuildFailurePrefix) + shell.error());
  log::startup_step("shell built");
  if (on_built) on_built(**shell);
  auto code = (*shell)->run();
  if (!code) return startup_failure(std::string(kSetupFailurePrefix) + code.error());
  return *code;
}

}  // namespace kv
