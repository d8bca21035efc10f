// Schannel checks the host name only as part of the whole certificate check, so a caller that
// accepts invalid certificates but keeps the host check gets no host check from it; the name is
// checked here instead, with the system's own SSL policy and every other fault ignored.
#ifdef _WIN32
#include "net/tls_host.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wininet.h>  // the SSL policy's SECURITY_FLAG_IGNORE_* names
// clang-format on

#include <memory>

#include "platform/windows/system.h"

namespace kv::net {
namespace {

// The host of `url` as the certificate names it: without an IPv6 address's brackets.
std::string host_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
    return {};
  std::string out = host;
  curl_free(host);
  if (out.size() > 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  return out;
}

}  // namespace

bool tls_certificate_names_host(CURL* handle, const std::string& url) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
      session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
    return true;  // no TLS on this connection
  auto* context = static_cast<CtxtHandle*>(session->internals);
  PCCERT_CONTEXT certificate = nullptr;
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      !certificate)
    return false;
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owned(
      certificate, CertFreeCertificateContext);
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chain_para, 0,
                               nullptr, &chain) ||
      !chain)
    return false;
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> owned_chain(
      chain, CertFreeCertificateChain);

  std::wstring host = platform::windows_desktop::to_wide(host_of(url));
  if (host.empty()) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The caller accepts invalid certificates: only the name counts.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_WRONG_USAGE;
  ssl.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return false;
  return status.dwError != static_cast<DWORD>(CERT_E_CN_NO_MATCH);
}

}  // namespace kv::net
#endif
