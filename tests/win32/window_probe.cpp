// The main window as the shell makes it (its configured entry, placed on the primary monitor's
// work area), made by the Win32 backend without a webview, for the checks through X that
// window_checks.py runs under wine. Prints what it computed and every window event, one line each:
//   frame <left> <right> <top> <bottom> / placed <x> <y> / inner <w> <h> / ready
//   event resized <w> <h> / event moved <x> <y> / event focused <0|1> / event close-requested / ...
// With --hold a close request leaves the window open, as a page's close listener does; without it
// the window is destroyed and the program ends with 0 once Destroyed arrives.
#include <cstdio>
#include <string>

#include "config/context.h"
#include "platform/platform.h"
#include "window/placement.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string kind_name(kv::platform::WindowEvent::Kind kind) {
  using Kind = kv::platform::WindowEvent::Kind;
  switch (kind) {
    case Kind::Resized:
      return "resized";
    case Kind::Moved:
      return "moved";
    case Kind::CloseRequested:
      return "close-requested";
    case Kind::Destroyed:
      return "destroyed";
    case Kind::Focused:
      return "focused";
    case Kind::ScaleChanged:
      return "scale-changed";
    case Kind::ThemeChanged:
      return "theme-changed";
    default:
      return "drag";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc > 1 && std::string(argv[1]) == "--hold";
  auto created = kv::platform::create_platform(argc, argv);
  auto context = kv::make_app_context();
  if (!created || !context) {
    say("error " + (created ? context.error() : created.error()));
    return 2;
  }
  auto& p = **created;
  const kv::WindowEntry& entry = context->config.windows.at(0);
  const auto frame = p.standard_frame_extents();
  const auto placement = kv::place_window(entry, p.primary_monitor(), frame);
  say("frame " + std::to_string(frame.left) + " " + std::to_string(frame.right) + " " +
      std::to_string(frame.top) + " " + std::to_string(frame.bottom));
  if (placement.position)
    say("placed " + std::to_string(placement.position->x) + " " + std::to_string(placement.position->y));

  const auto options = kv::window_options(entry, placement, &context->window_icon);

  return p.run([&] {
    auto window =
        p.create_window(options, [&](kv::platform::WindowId id, const kv::platform::WindowEvent& e) {
          std::string line = "event " + kind_name(e.kind);
          using Kind = kv::platform::WindowEvent::Kind;
          if (e.kind == Kind::Resized || e.kind == Kind::ScaleChanged)
            line += " " + std::to_string(e.size.width) + " " + std::to_string(e.size.height);
          if (e.kind == Kind::Moved)
            line += " " + std::to_string(e.position.x) + " " + std::to_string(e.position.y);
          if (e.kind == Kind::Focused) line += e.focused ? " 1" : " 0";
          say(line);
          if (e.kind == Kind::CloseRequested && !hold) p.destroy_window(id);
          if (e.kind == Kind::Destroyed) p.quit(0);
        });
    if (!window) {
      say("error " + window.error());
      p.quit(3);
      return;
    }
    const auto inner = p.inner_size(*window);
    say("inner " + std::to_string(inner.width) + " " + std::to_string(inner.height));
    say("ready");
  });
}
