// The path module: base directories and lexical path operations in this build's path style.
#include <array>
#include <filesystem>
#include <vector>

#include "bridge/args.h"
#include "bridge/json_text.h"
#include "bridge/modules/modules.h"
#include "bridge/modules/path_directories.h"
#include "bridge/scripts.h"
#include "shell/shell.h"

namespace kv::bridge {

namespace {

using platform::KnownFolder;

// Number 11 has an ordinary row in both tables; it is singled out only when a path is joined,
// which resolve_directory then passes through resource_relative first.
constexpr std::int64_t kResourceDirectory = 11;
// Number 12 has an empty row in both tables, so resolve_directory must test for it before the
// lookup and ask FolderSource::temp instead.
constexpr std::int64_t kTempDirectory = 12;

// Where a base directory lives: a folder, then names below it (the identifier where marked).
struct Directory {
  std::optional<KnownFolder> folder;  // none: the directory does not exist in this style
  std::vector<std::string_view> below;
};
// Placeholder in `below`, replaced by the identifier while the path is built. It is recognised by
// content, so no real folder name in the tables may equal it.
constexpr std::string_view kIdentifier = "\x01";

// By number, 1 to 23; 11 and 12 are filled in separately.
const std::array<Directory, 23>& directories(formats::PathStyle style) {
  using enum KnownFolder;
  // Rows are positional: number n reads row n - 1, so a row may not be moved or dropped without
  // renumbering. Number 17, for example, is row 16: the LocalData folder, then the identifier,
  // then "logs".
  static const std::array<Directory, 23> kPosix = {{
      {Music, {}},
      {Cache, {}},
      {Config, {}},
      {LocalData, {}},
      {LocalData, {}},
      {Documents, {}},
      {Downloads, {}},
      {Pictures, {}},
      {Public, {}},
      {Videos, {}},
      {ProgramDirectory, {}},
      {std::nullopt, {}},
      {Config, {kIdentifier}},
      {LocalData, {kIdentifier}},
      {LocalData, {kIdentifier}},
      {Cache, {kIdentifier}},
      {LocalData, {kIdentifier, "logs"}},
      {Desktop, {}},
      {Executable, {}},
      {LocalData, {"fonts"}},
      {Home, {}},
      {Runtime, {}},
      {Templates, {}},
  }};
  // Config is the roaming application-data folder there, LocalData the local one.
  static const std::array<Directory, 23> kWindows = {{
      {Music, {}},
      {LocalData, {}},
      {Config, {}},
      {Config, {}},
      {LocalData, {}},
      {Documents, {}},
      {Downloads, {}},
      {Pictures, {}},
      {Public, {}},
      {Videos, {}},
      {ProgramDirectory, {}},
      {std::nullopt, {}},
      {Config, {kIdentifier}},
      {Config, {kIdentifier}},
      {LocalData, {kIdentifier}},
      {LocalData, {kIdentifier}},
      {LocalData, {kIdentifier, "logs"}},
      {Desktop, {}},
      {std::nullopt, {}},
      {std::nullopt, {}},
      {Home, {}},
      {std::nullopt, {}},
      {Templates, {}},
  }};
  // Both tables are static, so the returned reference stays valid for the rest of the program. In
  // the Windows table 19, 20 and 22 have no folder, which resolve_directory turns into a failure.
  return style == formats::PathStyle::Windows ? kWindows : kPosix;
}

class PathModule : public Module {
 public:
  // The context is held by reference and must outlive the module; the folder source is owned.
  PathModule(const AppContext& context, FolderSource source)
      : context_(context), source_(std::move(source)) {}

  std::string_view name() const override { return "path"; }

  std::optional<std::string> page_script() const override {
    // Each character becomes a JSON string before substitution, so that a backslash separator
    // reaches the script escaped and quoted.
    return substitute(js::path_js,
                      {{"sep", json_string(std::string(1, formats::path_separator(kStyle)))},
                       {"delimiter", json_string(std::string(1, formats::path_delimiter(kStyle)))}});
  }

  // Returning false leaves `respond` uncalled, since the command is not one of this module's.
  // Otherwise it is called once, before the return.
  bool invoke(CommandRequest& request, Responder respond) override {
    auto answer = run(request);
    if (!answer) return false;
    respond(std::move(*answer));
    return true;
  }

 private:
  static constexpr formats::PathStyle kStyle = formats::kNativePathStyle;

  static InvokeResponse from(const Result<std::string>& result) {
    return result ? InvokeResponse::ok(*result) : InvokeResponse::error(result.error());
  }

  // Nullopt means an unknown command; a known command with bad arguments still gets an answer, an
  // error one.
  std::optional<InvokeResponse> run(const CommandRequest& request) {
    const auto& command = request.command;
    if (command == "resolve_directory") {
      auto directory = arg<std::int64_t>(request, "directory");
      if (!directory) return InvokeResponse::error(directory.error());
      // The Result wraps an optional: a failed Result is answered as an error, while an empty
      // optional asks for the base directory alone.
      auto path = optional_arg<std::string>(request, "path");
      if (!path) return InvokeResponse::error(path.error());
      return from(resolve_directory(kStyle, source_, context_.config.identifier, *directory, *path));
    }
    if (command == "resolve" || command == "join") {
      auto paths = arg<std::vector<std::string>>(request, "paths");
      if (!paths) return InvokeResponse::error(paths.error());
      // Join is answered before the working directory is read, so it cannot fail when that
      // directory is unavailable.
      if (command == "join") return InvokeResponse::ok(formats::join(kStyle, *paths));
      std::error_code error;
      // The error_code overload reports a failure, such as a deleted working directory, without
      // throwing.
      const auto cwd = std::filesystem::current_path(error);
      if (error) return InvokeResponse::error("failed to read current dir: " + error.message());
      return InvokeResponse::ok(formats::resolve(kStyle, cwd.string(), *paths));
    }
    // Unknown names must leave here, before "path" is read, or they would be answered with an
    // argument error instead of being declined.
    if (command != "normalize" && command != "dirname" && command != "extname" && command != "basename" &&
        command != "is_absolute")
      return std::nullopt;
    auto path = arg<std::string>(request, "path");
    if (!path) return InvokeResponse::error(path.error());
    if (command == "normalize") return InvokeResponse::ok(formats::normalize(kStyle, *path));
    if (command == "dirname") return from(formats::dirname(kStyle, *path));
    if (command == "extname") return from(formats::extname(kStyle, *path));
    if (command == "is_absolute") return InvokeResponse::ok(formats::is_absolute(kStyle, *path));
    // Only basename is left at this point. A command added to the list above needs its own branch
    // before this line, or it would run as basename.
    auto ext = optional_arg<std::string>(request, "ext");
    if (!ext) return InvokeResponse::error(ext.error());
    return from(
        formats::basename(kStyle, *path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
  }

  const AppContext& context_;
  FolderSource source_;
};

}  // namespace

Result<std::string> resolve_directory(formats::PathStyle style, const FolderSource& source,
                                      std::string_view identifier, std::int64_t number,
                                      const std::optional<std::string>& path) {
  // This check also protects the table index: number - 1 is cast to an unsigned type, so 0 would
  // become a huge position.
  if (number < 1 || number > 23) return fail(kUnknownPath);
  std::optional<std::string> base;
  if (number == kTempDirectory) {
    base = source.temp();
  } else if (const auto& directory = directories(style)[std::size_t(number - 1)]; directory.folder) {
    base = source.known(*directory.folder);
    // A folder the source cannot find leaves `base` empty, and the names below it are then
    // skipped.
    for (auto name : directory.below)
      if (base) base = formats::append(style, *base, name == kIdentifier ? identifier : name);
  }
  // The empty string counts as missing too, because temp() returns a plain string and has no other
  // way to say that there is no folder.
  if (!base || base->empty()) return fail(kUnknownPath);
  if (!path) return *base;
  if (number == kResourceDirectory)
    return formats::append(style, *base, formats::resource_relative(style, *path));
  return formats::append(style, *base, *path);
}

std::unique_ptr<Module> make_path_module(Shell& shell) {
  auto& platform = shell.platform();
  // Both functions keep a reference to the platform, which must therefore outlive the module that
  // owns them.
  FolderSource source{[&platform](KnownFolder folder) -> std::optional<std::string> {
                        auto found = platform.known_folder(folder);
                        if (!found) return std::nullopt;
                        return found->string();
                      },
                      [&platform] { return platform.temp_dir().string(); }};
  return std::make_unique<PathModule>(shell.context(), std::move(source));
}

}  // namespace kv::bridge
