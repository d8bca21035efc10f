// The updater's Windows hand-off as the program runs it: the package in the file that
// KV_PROBE_PACKAGE names is installed for the offered version 0.2.0 through install_package with
// the Windows system's environment (GetTempPathW, SYSTEMROOT, ShellExecuteW, the immediate exit).
// The probe's own arguments are the program's own arguments that are passed on. Wine sets
// SystemRoot afresh in every process it starts, so a test's SYSTEMROOT comes in as
// KV_PROBE_SYSTEMROOT and the probe puts it in its own environment. It prints
// "cleanup" when the cleanup hook runs; it ends with 0 from the hand-off, or prints the failure
// and ends with 1.
#include <cstdio>
#include <cstdlib>

#include "platform/windows/system.h"
#include "updater/install.h"

int main() {
  const char* package = std::getenv("KV_PROBE_PACKAGE");
  if (!package) return 2;
  if (const char* root = std::getenv("KV_PROBE_SYSTEMROOT")) _putenv_s("SYSTEMROOT", root);
  kv::updater::PendingUpdate update;
  update.product_name = "Kestravo";
  update.version = "0.2.0";
  update.args = kv::platform::windows_desktop::command_line_arguments();
  update.before_install = [] {
    std::puts("cleanup");
    std::fflush(stdout);
  };
  auto installed = kv::updater::install_package(update, package, kv::updater::windows_install_environment());
  std::printf("failed: %s\n", installed ? "returned" : installed.error().c_str());
  return 1;
}
