// minisign verification against keys and signatures made by the real `minisign` tool, carried as
// the updater carries them: Base64 of the ".pub" and ".sig" files.
#include "formats/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/base64.h"
#include "support/system.h"

namespace kv::formats::minisign {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::string_literals;

// Binary mode keeps the bytes exact on platforms that translate line endings. A file that cannot
// be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view data) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // tool can read the complete file afterwards.
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Returns a view, not a copy. Passing a temporary string is fine within one call expression, but
// the span must not be stored beyond it.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Splits at "\n" only, so a "\r" would stay in the line. A final newline does not produce an extra
// empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Ends each line with "\n", the last one too, so splitting and joining a file that ends in a
// newline gives back the same bytes.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Key pairs "a" and "b" and two data files are made once for the suite in a temporary directory.
// The tests treat them as read-only; what changes between calls is "out.sig", which sign()
// replaces.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kv::testing::make_temp_dir("kv-minisign-");
    // Runs first so that a missing tool gives this message instead of a failed key generation.
    ASSERT_EQ(run("minisign -v"), 0) << "the minisign tool is needed (scripts/setup installs it)";
    for (const char* name : {"a", "b"})
      ASSERT_EQ(run(std::string("minisign -G -W -p ") + name + ".pub -s " + name + ".key"), 0);
    // The "s" suffix builds the string from the literal's full length; without it the text would
    // end at the NUL byte. The result is 17 bytes long.
    write_file(dir_ / "package", "package bytes \x00\x01\xFF"s);
    write_file(dir_ / "empty", "");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Commands run inside the shared directory, which is why the other helpers can pass plain file
  // names.
  static int run(const std::string& command) { return kv::testing::run_host_shell(command, dir_); }

  // Signs `file` with key `key` and returns the Base64 of the signature file.
  static std::string sign(const std::string& file, const std::string& key, const std::string& options = "") {
    // Removes the previous signature first, so that a failed run cannot hand back the result of an
    // earlier call.
    fs::remove(dir_ / "out.sig");
    // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a
    // value. A failure is recorded and the function goes on.
    EXPECT_EQ(run("minisign -S " + options + " -s " + key + ".key -m " + file + " -x out.sig"), 0);
    return base64_encode(read_file(dir_ / "out.sig"));
  }
  // Encodes the whole ".pub" file, comment line included, not just the key line inside it.
  static std::string pubkey(const std::string& key) {
    return base64_encode(read_file(dir_ / (key + ".pub")));
  }
  static std::string package() { return read_file(dir_ / "package"); }

  // Static because the suite-level set-up and tear-down are static and all tests share the one
  // directory.
  static inline fs::path dir_;
};

TEST_F(Minisign, AcceptsPrehashedLegacyAndNonAsciiTrustedComment) {
  struct Case {
    const char* options;
    bool prehashed;
    std::string trusted;  // empty: the tool's default comment
  };
  // "-l" asks the tool for a legacy signature, made over the data itself; by default it signs a
  // hash of the data. The single quotes are for the shell, so that a comment with spaces arrives
  // as one argument.
  const Case cases[] = {
      {"", true, ""},
      {"-l", false, ""},
      {"-t 'Ausgabe für Kestravo — 版本 0.2.0 ✓'", true, "Ausgabe für Kestravo — 版本 0.2.0 ✓"},
      {"-l -t 'Ausgabe für Kestravo — 版本 0.2.0 ✓'", false, "Ausgabe für Kestravo — 版本 0.2.0 ✓"},
  };
  for (const auto& c : cases) {
    std::string sig64 = sign("package", "a", c.options);
    auto r = verify(as_bytes(package()), sig64, pubkey("a"));
    EXPECT_TRUE(r.ok()) << c.options << ": " << r.error();

    // A successful verify does not tell which kind of signature it saw, so the signature is parsed
    // separately to confirm the kind and the exact trusted comment.
    auto sig = parse_signature(*decode_text(sig64));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, c.prehashed) << c.options;
    if (c.trusted.empty())
      EXPECT_THAT(sig->trusted_comment, HasSubstr("file:package"));
    else
      EXPECT_EQ(sig->trusted_comment, c.trusted);
  }
}

TEST_F(Minisign, EmptyPackageVerifies) {
  for (const char* options : {"", "-l"}) {
    // The empty span stands for the zero-byte file that was signed. Both kinds must accept having
    // no data at all.
    auto r = verify({}, sign("empty", "a", options), pubkey("a"));
    EXPECT_TRUE(r.ok()) << options << ": " << r.error();
  }
}

TEST_F(Minisign, RejectsWrongKeyChangedPackageAndChangedComment) {
  for (const char* options : {"", "-l"}) {
    SCOPED_TRACE(options);
    std::string sig64 = sign("package", "a", options);

    // A foreign key is recognised by its id and gets its own error, distinct from a signature that
    // does not match.
    EXPECT_EQ(verify(as_bytes(package()), sig64, pubkey("b")).error(), kKeyIdMismatch);

    std::string changed = package();
    // Flips the lowest bit of the last byte, 0xFF to 0xFE, leaving the length as it was. The check
    // after it does the reverse and keeps the bytes but adds one.
    changed.back() ^= 1;
    EXPECT_EQ(verify(as_bytes(changed), sig64, pubkey("a")).error(), kVerificationFailed);
    EXPECT_EQ(verify(as_bytes(package() + "x"), sig64, pubkey("a")).error(), kVerificationFailed);

    // The trusted comment is covered by the global signature.
    auto lines = lines_of(*decode_text(sig64));
    // A signature file has four lines: untrusted comment, signature, trusted comment, global
    // signature. Index 2 is therefore the trusted comment.
    lines[2] += " (edited)";
    EXPECT_EQ(verify(as_bytes(package()), base64_encode(join_lines(lines)), pubkey("a")).error(),
              kVerificationFailed);

    // The untrusted comment is not.
    lines = lines_of(*decode_text(sig64));
    lines[0] = "untrusted comment: anything";
    EXPECT_TRUE(verify(as_bytes(package()), base64_encode(join_lines(lines)), pubkey("a")).ok());
  }
}

// Data fed in parts, as a file is read, gets the verdict of the whole: every way of cutting it,
// empty parts included, for both kinds.
TEST_F(Minisign, DataInPartsVerifiesAsTheWhole) {
  const std::string data = package();
  std::string changed = data;
  // Turns the "k" of "package" into "j", so the changed data differs early and has the same
  // length.
  changed[3] ^= 1;
  for (const char* options : {"", "-l"}) {
    SCOPED_TRACE(options);
    const std::string sig64 = sign("package", "a", options);
    // Both ends are included: cut 0 makes the first part empty and cut 17 the last one. That gives
    // 18 cuts for each kind and each of the two data strings.
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
      for (const auto& [bytes, verdict] :
           {std::pair(data, std::string()), std::pair(changed, std::string(kVerificationFailed))}) {
        // A verifier carries the state of one run, so each combination begins a new one, feeds it
        // in order and finishes it once.
        auto verifier = begin_verification(sig64, pubkey("a"));
        ASSERT_TRUE(verifier.ok()) << verifier.error();
        const std::string_view text(bytes);
        verifier->update(as_bytes(text.substr(0, cut)));
        // An empty update in the middle must leave the running state unchanged.
        verifier->update({});
        verifier->update(as_bytes(text.substr(cut)));
        auto r = verifier->finish();
        // Success is mapped to an empty string, so one comparison covers both the accepted and the
        // refused data.
        EXPECT_EQ(r ? std::string() : r.error(), verdict) << "cut at " << cut;
      }
    }
    // The key id is checked before any data is read.
    EXPECT_EQ(begin_verification(sig64, pubkey("b")).error(), kKeyIdMismatch);
  }
}

// A key whose id was made to match but whose key bytes are another key's: the key id is only a
// label and the signature check itself must fail.
TEST_F(Minisign, MatchingKeyIdWithAnotherKeyFailsVerification) {
  auto a = base64_decode(lines_of(read_file(dir_ / "a.pub"))[1]);
  auto b = base64_decode(lines_of(read_file(dir_ / "b.pub"))[1]);
  ASSERT_TRUE(a.ok() && b.ok());
  // The first 10 bytes of a decoded key are the 2-byte algorithm and the 8-byte key id. They are
  // taken from "a" and the key bytes after them from "b", so the id check passes and the failure
  // must come from the signature check.
  std::vector<std::uint8_t> forged(a->begin(), a->begin() + 10);
  forged.insert(forged.end(), b->begin() + 10, b->end());
  std::string pub = "untrusted comment: forged\n" + base64_encode(forged) + "\n";
  EXPECT_EQ(verify(as_bytes(package()), sign("package", "a"), base64_encode(pub)).error(),
            kVerificationFailed);
}

TEST_F(Minisign, EmptyPublicKeyIsInvalidEncoding) {
  EXPECT_EQ(verify(as_bytes(package()), sign("package", "a"), "").error(), kInvalidEncoding);
  // The key is read before the signature is even decoded.
  EXPECT_EQ(verify(as_bytes(package()), "not base64", "").error(), kInvalidEncoding);
}

TEST_F(Minisign, CrLfLineEndingsAreAccepted) {
  auto crlf = [](const std::string& text) {
    std::string out;
    // The split removed "\n", so each line now ends in "\r\n". The global signature covers the
    // trusted comment without a "\r"; if the parser left one in the comment, verification would
    // fail.
    for (const auto& l : lines_of(text)) out += l + "\r\n";
    return out;
  };
  std::string sig = crlf(*decode_text(sign("package", "a")));
  std::string pub = crlf(read_file(dir_ / "a.pub"));
  auto r = verify(as_bytes(package()), base64_encode(sig), base64_encode(pub));
  EXPECT_TRUE(r.ok()) << r.error();
}

// Each case changes one line of a good key or signature file.
TEST_F(Minisign, MalformedFilesFailWithTheirMessage) {
  // The good files are split and decoded once, and the cases below are built from these parts, so
  // each failure comes from the single change made.
  const auto key_lines = lines_of(read_file(dir_ / "a.pub"));
  const auto sig_lines = lines_of(*decode_text(sign("package", "a")));
  const auto key_raw = *base64_decode(key_lines[1]);
  const auto sig_raw = *base64_decode(sig_lines[1]);
  // The vector is taken by value, so the original stays intact. Overwriting the two algorithm
  // bytes keeps the length valid, and the case therefore gets past the size check.
  auto with_algorithm = [](std::vector<std::uint8_t> v, const char* alg) {
    v[0] = static_cast<std::uint8_t>(alg[0]);
    v[1] = static_cast<std::uint8_t>(alg[1]);
    return base64_encode(v);
  };
  // One byte fewer, encoded again: still valid Base64, so it is the decoded size that must be
  // refused. The next helper does the same with one byte too many.
  auto shorter = [](std::vector<std::uint8_t> v) {
    v.pop_back();
    return base64_encode(v);
  };
  auto longer = [](std::vector<std::uint8_t> v) {
    v.push_back(0);
    return base64_encode(v);
  };

  struct KeyCase {
    std::string text;
    std::string_view message;
  };
  // Except for the algorithm rows, these are faults of form and share one message. A trailing
  // space or a missing first character on the key line breaks its Base64, and this is reported as
  // an invalid file, not in the decoder's own words.
  const KeyCase key_cases[] = {
      {key_lines[0], kInvalidEncoding},
      {key_lines[0] + "\n", kInvalidEncoding},
      {key_lines[1], kInvalidEncoding},  // the key on line 1 is not read
      {key_lines[0] + "\n" + key_lines[1] + " ", kInvalidEncoding},
      {key_lines[0] + "\n" + key_lines[1].substr(1), kInvalidEncoding},
      {key_lines[0] + "\n" + shorter(key_raw), kInvalidEncoding},
      {key_lines[0] + "\n" + longer(key_raw), kInvalidEncoding},
      {key_lines[0] + "\n" + with_algorithm(key_raw, "Eb"), kUnsupportedAlgorithm},
      {key_lines[0] + "\n" + with_algorithm(key_raw, "ed"), kUnsupportedAlgorithm},
  };
  // The signature stays good throughout, so any error in the key cases can only come from the key.
  const std::string good_sig = base64_encode(join_lines(sig_lines));
  for (const auto& c : key_cases)
    EXPECT_EQ(verify(as_bytes(package()), good_sig, base64_encode(c.text)).error(), c.message) << c.text;
  // The unchanged key lines pass even without a final newline, which shows that the failures above
  // are due to the edits.
  EXPECT_TRUE(verify(as_bytes(package()), good_sig, base64_encode(key_lines[0] + "\n" + key_lines[1])).ok());
  // "ED" is accepted as a key algorithm and the signature still verifies, whereas "ed" was
  // refused: the comparison is case-sensitive.
  EXPECT_TRUE(verify(as_bytes(package()), good_sig,
                     base64_encode(key_lines[0] + "\n" + with_algorithm(key_raw, "ED")))
                  .ok());

  struct SigCase {
    std::size_t line;
    std::string replacement;
    std::string_view message;
  };
  // "trusted comment: " with its space is 17 characters, so substr(17) leaves the comment and the
  // row drops just the space. The global signature is 64 bytes and its Base64 ends in "==", so
  // appending "AAAA" puts padding in the middle and makes the text undecodable.
  const SigCase sig_cases[] = {
      {1, "", kInvalidEncoding},
      {1, "%%%%", kInvalidEncoding},
      {1, shorter(sig_raw), kInvalidEncoding},
      {1, longer(sig_raw), kInvalidEncoding},
      {1, with_algorithm(sig_raw, "EX"), kUnsupportedAlgorithm},
      {1, with_algorithm(sig_raw, "Fd"), kUnsupportedAlgorithm},
      {2, "trusted comment:" + sig_lines[2].substr(17), kInvalidEncoding},
      {2, "Trusted comment: x", kInvalidEncoding},
      {2, "", kInvalidEncoding},
      {3, "", kInvalidEncoding},
      {3, shorter(*base64_decode(sig_lines[3])), kInvalidEncoding},
      {3, sig_lines[3] + "AAAA", kInvalidEncoding},
  };
  for (const auto& c : sig_cases) {
    // Each case edits a fresh copy, so exactly one line differs from the good file.
    auto lines = sig_lines;
    lines[c.line] = c.replacement;
    EXPECT_EQ(verify(as_bytes(package()), base64_encode(join_lines(lines)), pubkey("a")).error(), c.message)
        << "line " << c.line + 1 << ": " << c.replacement;
  }
  // An empty trusted comment is allowed (and then fails only because the comment was signed).
  auto lines = sig_lines;
  lines[2] = "trusted comment: ";
  EXPECT_EQ(verify(as_bytes(package()), base64_encode(join_lines(lines)), pubkey("a")).error(),
            kVerificationFailed);
  // Missing lines.
  for (std::size_t keep : {0u, 1u, 2u, 3u}) {
    // Keeps the first lines only, from none to three. Each of the four lines is required, so every
    // cut is a malformed file.
    std::vector<std::string> cut(sig_lines.begin(), sig_lines.begin() + keep);
    EXPECT_EQ(verify(as_bytes(package()), base64_encode(join_lines(cut)), pubkey("a")).error(),
              kInvalidEncoding)
        << keep << " lines";
  }
  // A malformed line wins over an unknown algorithm on another line.
  lines = sig_lines;
  lines[1] = with_algorithm(sig_raw, "EX");
  lines[3] = "";
  EXPECT_EQ(verify(as_bytes(package()), base64_encode(join_lines(lines)), pubkey("a")).error(),
            kInvalidEncoding);
}

TEST_F(Minisign, UndecodableInputsReportTheDecoderOrTheInput) {
  const std::string sig = sign("package", "a");
  const std::string key = pubkey("a");

  // Not Base64: the Base64 decoder's own text.
  auto r = verify(as_bytes(package()), sig + "\n", key);
  EXPECT_THAT(r.error(), HasSubstr("Base64"));
  r = verify(as_bytes(package()), sig, key.substr(0, key.size() - 1));
  EXPECT_THAT(r.error(), HasSubstr("Base64"));

  // Base64 of bytes that are not UTF-8: the message names the input itself.
  const std::string latin1 = base64_encode(
      "untrusted comment: gr\xFC\xDF"
      "e\n"s);
  // The rejected text here is the key, yet the message speaks of the signature: one wording serves
  // both inputs and quotes the Base64 as it was passed.
  EXPECT_EQ(
      verify(as_bytes(package()), sig, latin1).error(),
      "The signature " + latin1 +
          " could not be decoded, please check if it is a valid base64 string. The signature must be the "
          "contents of the `.sig` file generated by the Kestravo bundler, as a string.");
  // One example of each way to break UTF-8: an overlong form, an encoded surrogate, a value above
  // U+10FFFF, a cut sequence, and a byte that never occurs. This time the signature carries them.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    const std::string s64 = base64_encode(std::string_view(bad));
    EXPECT_EQ(verify(as_bytes(package()), s64, key).error(), undecodable_message(s64)) << s64;
  }
}

}  // namespace
}  // namespace kv::formats::minisign
