/*
 * Turns the page's arguments and the program's environment into either null or a metadata record
 * for an update. check_for_update validates the caller's headers and proxy and the program's
 * folder before any request goes out, then fetch_manifest tries the endpoints in order until one
 * gives a usable manifest or answers 204. Package choice comes next, then the version decision and
 * the date. The handle is stored after everything else that can fail, so a failed check leaves no
 * pending update behind. The record's rid leads back to that stored update.
 */
#include "updater/check.h"

#include <limits>
#include <system_error>

#include "common/log.h"
#include "formats/url.h"
#include "net/http.h"
#ifdef _WIN32
#include "platform/windows/system.h"
#endif

namespace kv::updater {

namespace {

using Json = ManifestJson;

// The search resumes after the inserted text, so a value that contains its own placeholder is not
// expanded again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The offered version counts as an update.
bool applies(const formats::SemVer& offered, const formats::SemVer& current, bool allow_downgrades) {
  // With 2.0.0 running, an offered 1.9.0 applies only when downgrades are allowed; otherwise the
  // offer must compare greater.
  return allow_downgrades ? formats::differs(offered, current) : formats::compare(offered, current) > 0;
}

// The parsed form drives the decisions; the JSON is kept beside it because the page and the
// pending update both receive it whole.
struct Fetched {
  UpdateManifest manifest;
  Json json;
};

// Steps through the endpoints. Null: an endpoint answered 204.
Result<std::optional<Fetched>> fetch_manifest(const CheckEnvironment& env,
                                              const net::ClientOptions& client_options,
                                              const net::HeaderSet& request_headers,
                                              std::string_view target) {
  const auto& settings = *env.settings;
  const std::string version = encode_version(env.current_version.to_string());
  const std::string bundle = env.words.bundle_word();
  // Set by a failed transfer or an unreadable manifest, but not by a refused status. If the first
  // endpoint cannot be reached and the second answers 500, the caller gets the first one's error;
  // if both answer 500, it gets kNoReleaseMessage.
  std::optional<std::string> last_error;
  std::optional<Fetched> fetched;
  for (const auto& endpoint : settings.endpoints) {
    // Placeholders are filled before parsing, so the URL is judged in its final form. One that
    // does not parse ends the whole check, without trying the later endpoints.
    auto url = formats::Url::parse(fill_endpoint(endpoint, version, target, env.words.arch, bundle));
    if (!url) return fail(url.error());
    const std::string href = url->href();
    log::debug([&] { return "checking for updates " + net::redact_url(href); });

    auto response = net::Client(client_options).get(href, request_headers, env.max_manifest_bytes);
    if (!response) {
      log::error([&] { return "failed to check for updates: " + response.error(); });
      last_error = response.error();
      continue;
    }
    if (response->status == 204) {
      log::debug([] { return std::string("update endpoint returned 204 No Content"); });
      // A 204 is a definite answer: it ends the search even when an earlier endpoint failed, and
      // later ones are not asked.
      return std::optional<Fetched>();
    }
    if (response->status < 200 || response->status > 299) {
      log::error([] { return std::string("update endpoint did not respond with a successful status code"); });
      continue;
    }
    auto json = parse_body(response->body);
    // A body that is not JSON ends the check, whereas JSON that is not a valid manifest moves on
    // to the next endpoint.
    if (!json) return fail(json.error());
    // The replace handler keeps dump from throwing on invalid UTF-8.
    log::debug(
        [&] { return "update response: " + json->dump(-1, ' ', false, Json::error_handler_t::replace); });
    auto manifest = read_manifest(*json);
    if (!manifest) {
      log::error([&] { return "failed to deserialize update response: " + manifest.error(); });
      last_error = manifest.error();
      continue;
    }
    log::debug([&] { return "parsed release response " + describe(*manifest); });
    // Without this, an earlier endpoint's failure would hide the manifest just found.
    last_error.reset();
    fetched = Fetched{std::move(*manifest), std::move(*json)};
    break;
  }
  if (last_error) return fail(*last_error);
  if (!fetched) return fail(kNoReleaseMessage);
  return std::optional<Fetched>(std::move(fetched));
}

}  // namespace

std::string encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed: byte 0xE9 would be negative, miss the range test and index kHex
    // wrongly. Unsigned, it gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

// Values go in as they are given; fetch_manifest has already encoded the version.
// "/{{target}}/{{arch}}" with linux and x86_64 becomes "/linux/x86_64".
std::string fill_endpoint(std::string url, std::string_view version, std::string_view target,
                          std::string_view arch, std::string_view bundle_type) {
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{bundle_type}}", bundle_type);
  return url;
}

Result<std::filesystem::path> current_executable() {
#if defined(__linux__)
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  // A program whose file was replaced (by a package install, say) still names its path.
  constexpr std::string_view kReplaced = " (deleted)";
  if (std::string text = path.string(); text.ends_with(kReplaced)) {
    text.resize(text.size() - kReplaced.size());
    return std::filesystem::path(text);
  }
  return path;
#elif defined(_WIN32)
  return platform::windows_desktop::executable_path();
#else
#error "current_executable: no implementation for this system"
#endif
}

Result<ManifestJson> check_for_update(const CheckArguments& arguments, const CheckEnvironment& env,
                                      const StoreHandle& store) {
  const auto& settings = *env.settings;

  // 1-2: the caller's headers, time limit and proxy.
  net::HeaderSet headers;
  for (const auto& [name, value] : arguments.headers)
    if (auto stored = headers.set(name, value); !stored) return fail(stored.error());
  std::optional<std::chrono::milliseconds> timeout;
  if (arguments.timeout_ms) timeout = net::timeout_from_ms(*arguments.timeout_ms);
  std::optional<std::string> proxy;
  if (arguments.proxy) {
    auto url = formats::Url::parse(*arguments.proxy);
    if (!url) return fail(url.error());
    proxy = url->href();
  }

  // 3: endpoints and the program's folder, where the download step will work from.
  if (settings.endpoints.empty()) return fail(kNoEndpointsMessage);
  auto executable = env.executable ? env.executable() : current_executable();
  if (!executable) return fail(executable.error());
  std::error_code error;
  const auto folder = executable->parent_path();
  // The error_code overload reports a failed lookup as false instead of throwing.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return fail(kNoExtractPathMessage);

  // 4: the endpoint requests ask for JSON unless the caller chose otherwise.
  net::HeaderSet request_headers = headers;
  // Set on the copy only: `headers` goes into the pending update, and a JSON Accept there would
  // keep download_package from asking for application/octet-stream.
  if (!request_headers.contains("Accept")) (void)request_headers.set("Accept", "application/json");

  // 5: the client of every endpoint request.
  net::ClientOptions client;
  client.accept_invalid_certs = settings.dangerousAcceptInvalidCerts;
  client.accept_invalid_hostnames = settings.dangerousAcceptInvalidHostnames;
  client.https_only = !settings.dangerousInsecureTransportProtocol;
  client.timeout = timeout;
  client.proxy = proxy;
  client.ca_file = env.ca_file;
  client.limits = env.limits;
  client.stop = env.stop;
  if (proxy) log::debug([&] { return "using proxy " + net::redact_url(*proxy); });

  // The fallback serves the URL alone; select_package below gets the caller's optional itself and
  // so can tell whether a target was given.
  const std::string target = arguments.target.value_or(env.words.os);
  auto fetched = fetch_manifest(env, client, request_headers, target);
  if (!fetched) return fail(fetched.error());
  if (!*fetched) return Json(nullptr);
  // References into `fetched`, which must stay alive until the metadata is built.
  auto& [manifest, json] = **fetched;

  // 7: the package is chosen whether or not the version applies, so a manifest without one for
  // this platform always fails.
  auto package = select_package(manifest, arguments.target, env.words.candidate_keys());
  if (!package) return fail(package.error());

  // 8-9.
  if (!applies(manifest.version, env.current_version, arguments.allow_downgrades)) return Json(nullptr);
  Json date = nullptr;
  if (manifest.pub_date) {
    auto text = formats::format_rfc3339(*manifest.pub_date);
    if (!text) return fail(kFormatDateMessage);
    date = *text;
  }

  auto update = std::make_shared<PendingUpdate>();
  update->current_version = env.current_version.to_string();
  update->version = manifest.version.to_string();
  update->date = manifest.pub_date;
  update->notes = manifest.notes;
  // A copy, since `json` is moved into the metadata at the end.
  update->raw_json = json;
  update->download_url = package->url;
  update->signature = package->signature;
  // The check's time limit is not carried over; prepare_download sets one when the download asks
  // for it.
  update->headers = std::move(headers);
  update->proxy = proxy;
  update->settings = settings;
  if (settings.windows) update->installer_args = settings.windows->installerArgs;
  update->args = env.args;
  update->product_name = env.product_name;
  update->ca_file = env.ca_file;
  update->limits = env.limits;

  auto rid = store(update);
  if (!rid) return fail(rid.error());

  Json metadata = Json::object();
  metadata["rid"] = *rid;
  metadata["currentVersion"] = update->current_version;
  metadata["version"] = update->version;
  metadata["date"] = std::move(date);
  metadata["body"] = manifest.notes ? Json(*manifest.notes) : Json(nullptr);
  metadata["rawJson"] = std::move(json);
  return metadata;
}

}  // namespace kv::updater
