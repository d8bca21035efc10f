// minisign signatures over update packages. The public key and the signature arrive as Base64 of
// the minisign files (".pub" and ".sig"), as the updater settings and manifests carry them.
//
// Public-key file: line 1 a comment, line 2 Base64 of "E" + ("d"|"D") + key id (8) + Ed25519 key (32).
// Signature file: line 1 untrusted comment; line 2 Base64 of "E" + ("d": over the data | "D": over
// its BLAKE2b-512 digest) + key id (8) + signature (64); line 3 "trusted comment: " + text;
// line 4 Base64 of the global signature over the 64 signature bytes followed by the trusted comment.
// Lines end with LF; a CR before the LF is dropped.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kv::formats::minisign {

// The packaging tool that produces the ".sig" files, named in the decoding message.
inline constexpr std::string_view kPackagingTool = "Kestravo";

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kKeyIdMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// "The signature {input} could not be decoded, ..." for Base64 input whose bytes are not UTF-8.
std::string undecodable_message(std::string_view input);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::string untrusted_comment;
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Base64 (canonical) to bytes, then the bytes as UTF-8 text. Errors: the Base64 decoder's text,
// or undecodable_message(base64).
Result<std::string> decode_text(std::string_view base64);

// Parse decoded file texts. Errors: kInvalidEncoding or kUnsupportedAlgorithm.
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Verification of data that arrives in parts (read from a file, say). The pre-hashed kind hashes
// each part as it comes, so nothing of the data is kept; the legacy kind signs the data itself, and
// Ed25519 needs all of it at once: its parts are kept until finish().
//
//   auto v = Verifier::begin(key, sig);   // the key id check
//   v->update(part); ...                  // in order
//   v->finish();                          // the signature, then the global signature
class Verifier {
 public:
  // Fails with kKeyIdMismatch before any data is read.
  static Result<Verifier> begin(const PublicKey& key, const Signature& sig);
  void update(std::span<const std::uint8_t> part);
  Result<void> finish();

 private:
  Verifier(const PublicKey& key, const Signature& sig);

  PublicKey key_;
  Signature sig_;
  crypto_generichash_blake2b_state hash_{};
  std::vector<std::uint8_t> kept_;  // the legacy kind's data
};

// The whole check on texts as configured: decode and read the key, decode and read the signature,
// then the key id check. The first failure's text is returned.
Result<Verifier> begin_verification(std::string_view signature_base64, std::string_view pubkey_base64);

// Key id check, then the signature over the data (or its digest), then the global signature.
Result<void> verify(std::span<const std::uint8_t> data, const PublicKey& key, const Signature& sig);

// The whole check on the texts as configured: decode and read the key, decode and read the
// signature, then verify as above. The first failure's text is returned.
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature_base64,
                    std::string_view pubkey_base64);

}  // namespace kv::formats::minisign
