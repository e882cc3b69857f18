#include "lib/base/strings.hpp"
#include "lib/tmplfn/cert_key.hpp"
#include "lib/tmplfn/cert_x509.hpp"
#include "lib/tmplfn/crypto_aes.hpp"
#include "lib/tmplfn/crypto_hash.hpp"
#include "lib/tmplfn/crypto_password.hpp"
#include "lib/tmplfn/encoding_base.hpp"
#include "lib/tmplfn/env_expand.hpp"
#include "lib/tmplfn/net_host.hpp"
#include "lib/tmplfn/random_text.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {
namespace {

// ---- hashes ---------------------------------------------------------------------------------

TEST(Hashes, KnownDigests) {
  EXPECT_EQ(Sha1Sum("hello"), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
  EXPECT_EQ(Sha256Sum("hello"), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(
      Sha512Sum("hello"),
      "9b71d224bd62f3785d96d46ad3ea3d73319bfbc2890caadae2dff72519673ca72323c3d99ba5c11d7c7acc6"
      "e14b8c5da0c4663475c2e5c3adef46f73bcdec043");
  EXPECT_EQ(Sha256Sum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hashes, Adler32IsDecimalAndSurvivesLongInput) {
  EXPECT_EQ(Adler32Sum("hello"), "103547413");
  EXPECT_EQ(Adler32Sum(""), "1");
  EXPECT_EQ(Adler32Sum("Wikipedia"), "300286872");
  // Long runs of 0xff are where a missing modular reduction overflows.
  EXPECT_EQ(Adler32Sum(std::string(100000, '\xff')), "345649196");
}

// ---- encodings ------------------------------------------------------------------------------

struct DecodeCase {
  std::string_view in;
  std::string_view out; // decoded bytes, or the error text the template prints
};

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(B64Enc(""), "");
  EXPECT_EQ(B64Enc("h"), "aA==");
  EXPECT_EQ(B64Enc("he"), "aGU=");
  EXPECT_EQ(B64Enc("hello"), "aGVsbG8=");
  EXPECT_EQ(B64Enc("\xff\xff\xff"), "////");
}

TEST(Base64, DecodesLikeGoAndReportsTheSameOffsets) {
  const DecodeCase cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8=", "hello"},
      {"aGVsbG8=\r\n", "hello"},
      {"ab=\n=", "i"},
      {"aGVsbB==", "hell"}, // stray low bits are tolerated
      {"////", "\xff\xff\xff"},
      {"\n\n", ""},
      {"aGVsbG8gd29ybGQh", "hello world!"},
      {"aGVsbG8", "illegal base64 data at input byte 4"},
      {"aGVsbG8=x", "illegal base64 data at input byte 8"},
      {"a", "illegal base64 data at input byte 0"},
      {"abc", "illegal base64 data at input byte 0"},
      {"ab=", "illegal base64 data at input byte 3"},
      {"a===", "illegal base64 data at input byte 1"},
      {"=", "illegal base64 data at input byte 0"},
      {"aGVs bG8=", "illegal base64 data at input byte 4"},
      {"aGVsbG8=aGVs", "illegal base64 data at input byte 8"},
      {"YQ==YQ==", "illegal base64 data at input byte 4"},
      {"-_-_", "illegal base64 data at input byte 0"},
      {"aGVsbG8gd29ybGQ", "illegal base64 data at input byte 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(B64Dec(c.in), c.out);
  }
  EXPECT_FALSE(DecodeBase64("aGVsbG8").has_value());
}

TEST(Base32, EncodesEveryTailLength) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"hello", "NBSWY3DP"},
      {"hello!", "NBSWY3DPEE======"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(B32Enc(in), out);
    EXPECT_EQ(B32Dec(out), in);
  }
}

TEST(Base32, DecodesLikeGoAndReportsTheSameOffsets) {
  const DecodeCase cases[] = {
      {"NBSW\nY3DP", "hello"},
      {"NBSWY3D=", "hell"},
      {"NBSWY3DPEE=====", "illegal base32 data at input byte 15"},
      {"NBSWY3DPEE", "illegal base32 data at input byte 8"},
      {"nbswy3dp", "illegal base32 data at input byte 0"},
      {"M=======", "illegal base32 data at input byte 1"},
      {"MZX=====", "illegal base32 data at input byte 3"},
      {"MZXW6Y==", "illegal base32 data at input byte 6"},
      {"NBSWY3DPE=======", "illegal base32 data at input byte 9"},
      {"MY=====", "illegal base32 data at input byte 7"},
      {"MY======MY======", "illegal base32 data at input byte 2"},
      {"MY=A====", "illegal base32 data at input byte 2"},
      {"========", "illegal base32 data at input byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(B32Dec(c.in), c.out);
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    std::string s = all.substr(0, 250 + n);
    EXPECT_EQ(B64Dec(B64Enc(s)), s);
    EXPECT_EQ(B32Dec(B32Enc(s)), s);
  }
}

// ---- environment ----------------------------------------------------------------------------

TEST(Expand, FollowsGoShellNameRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"$A", "<A>"},       {"${A}x", "<A>x"}, {"$Ax", "<Ax>"},     {"a$", "a$"},
      {"$", "$"},          {"$$", "<$>"},     {"${}", ""},         {"${", ""},
      {"${A", "A"},        {"$1x", "<1>x"},   {"${12}x", "<12>x"}, {"$12", "<1>2"},
      {"$-x", "<->x"},     {"${*}", "<*>"},   {"$ x", "$ x"},      {"$.x", "$.x"},
      {"${a b}", "<a b>"}, {"x$@y", "x<@>y"}, {"$}", "$}"},        {"${{}", "<{>"},
      {"${}}", "}"},       {"${$}", "<$>"},   {"$é", "$é"},        {"no dollar", "no dollar"},
  };
  auto mapping = [](std::string_view n) { return "<" + std::string(n) + ">"; };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Expand(in, mapping), out);
  }
}

TEST(Env, ReadsTheProcessEnvironment) {
  ASSERT_EQ(setenv("OSTREL_TFC_A", "alpha", 1), 0);
  ASSERT_EQ(setenv("OSTREL_TFC_B", "", 1), 0);
  ASSERT_EQ(setenv("OSTREL_TFC_C", "x=y", 1), 0);
  unsetenv("OSTREL_TFC_UNSET");
  EXPECT_EQ(Env("OSTREL_TFC_A"), "alpha");
  EXPECT_EQ(Env("OSTREL_TFC_UNSET"), "");
  EXPECT_EQ(Env(""), "");
  // A name holding "=" must not match the prefix of another entry.
  EXPECT_EQ(Env("OSTREL_TFC_C=x"), "");
  EXPECT_EQ(ExpandEnv("${OSTREL_TFC_A}${OSTREL_TFC_B}|$OSTREL_TFC_UNSET|日本$OSTREL_TFC_A語"),
            "alpha||日本alpha語");
}

// ---- random ---------------------------------------------------------------------------------

bool allIn(std::string_view s, bool (*ok)(char)) {
  return std::all_of(s.begin(), s.end(), ok);
}

TEST(Random, TextsHaveTheLengthAndAlphabetAsked) {
  struct Case {
    std::string_view name;
    Result<std::string> (*fn)(std::int64_t);
    bool (*ok)(char);
    std::size_t alphabet;
  };

  const Case cases[] = {
      {"randAlpha",
       RandAlpha,
       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; },
       52},
      {"randAlphaNum",
       RandAlphaNum,
       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; },
       62},
      {"randAscii", RandAscii, [](char c) { return c >= 32 && c <= 126; }, 95},
      {"randNumeric", RandNumeric, [](char c) { return c >= '0' && c <= '9'; }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*c.fn(0), "");
    EXPECT_EQ(*c.fn(-3), "");
    Result<std::string> s = c.fn(20000);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), 20000u);
    EXPECT_TRUE(allIn(*s, c.ok)) << *s;
    // 20000 uniform draws reach every symbol of these alphabets (a miss has odds below 1e-80);
    // a short alphabet or a skewed pick does not.
    EXPECT_EQ(std::set<char>(s->begin(), s->end()).size(), c.alphabet);
    EXPECT_NE(*c.fn(32), *c.fn(32));
    Result<std::string> huge = c.fn(kMaxRandomLength + 1);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().Text(), "runtime error: makeslice: len out of range");
  }
}

TEST(Random, BytesAreBase64OfTheCountAsked) {
  for (std::int64_t n : {0, 1, 6, 32}) {
    SCOPED_TRACE(n);
    Result<std::string> r = RandBytes(n);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), static_cast<std::size_t>((n + 2) / 3 * 4));
    Result<std::string> raw = DecodeBase64(*r);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), static_cast<std::size_t>(n));
  }
  for (std::int64_t n : {std::int64_t{-1}, kMaxRandomLength + 1}) {
    Result<std::string> bad = RandBytes(n);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "runtime error: makeslice: len out of range");
  }
}

TEST(Random, IntStaysInItsHalfOpenRange) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 400; ++i) {
    Result<std::int64_t> r = RandInt(-2, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_GE(*r, -2);
    EXPECT_LT(*r, 3);
    seen.insert(*r);
  }
  EXPECT_EQ(seen.size(), 5u);
  Result<std::int64_t> wide = RandInt(INT64_MIN, INT64_MAX);
  ASSERT_TRUE(wide.has_value());
  EXPECT_LT(*wide, INT64_MAX);
  for (auto [lo, hi] : {std::pair<std::int64_t, std::int64_t>{5, 5}, {6, 5}}) {
    Result<std::int64_t> bad = RandInt(lo, hi);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "invalid argument to Intn");
  }
}

TEST(Random, ShuffleKeepsTheCodePoints) {
  EXPECT_EQ(Shuffle(""), "");
  std::string s = "héllo, wörld 日本語";
  std::string out = Shuffle(s);
  EXPECT_EQ(out.size(), s.size());
  std::multiset<std::string> a;
  std::multiset<std::string> b;
  for (std::string_view t : {std::string_view(s), std::string_view(out)}) {
    auto& set = t.data() == s.data() ? a : b;
    while (!t.empty()) {
      DecodedRune d = DecodeRune(t);
      set.insert(std::string(t.substr(0, d.size)));
      t.remove_prefix(d.size);
    }
  }
  EXPECT_EQ(a, b);
  // Invalid bytes become U+FFFD each, as Go's conversion to runes does.
  EXPECT_EQ(Shuffle("\xff"), "\xef\xbf\xbd");
  std::string letters = "abcdefghijklmnopqrstuvwxyz";
  EXPECT_NE(Shuffle(letters), Shuffle(letters));
}

TEST(Random, Uuidv4HasVersionAndVariant) {
  std::string u = Uuidv4();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos);
  EXPECT_NE(Uuidv4(), u);
}

// ---- passwords ------------------------------------------------------------------------------

TEST(Bcrypt, MatchesAKnownHash) {
  Result<std::string> h = BcryptWithSetting("allmine", "$2a$10$XajjQvNhvvRt5GSeFk1xFe");
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_EQ(*h, "$2a$10$XajjQvNhvvRt5GSeFk1xFeyqRrsxkhBkUiQeg0dt.wU1qD4aFDcga");
}

TEST(Bcrypt, HashesWithCostTenAndAFreshSaltThatVerifies) {
  const std::string_view passwords[] = {"", "pässwörd", "\xff\x80 high bytes"};
  for (std::string_view pw : passwords) {
    SCOPED_TRACE(pw);
    std::string h = Bcrypt(pw);
    ASSERT_EQ(h.size(), 60u) << h;
    EXPECT_EQ(h.substr(0, 7), "$2a$10$");
    Result<std::string> again = BcryptWithSetting(pw, h);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, h);
    Result<std::string> other = BcryptWithSetting(std::string(pw) + "x", h);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, h);
    EXPECT_NE(Bcrypt(pw), h);
  }
}

TEST(Bcrypt, RefusesPasswordsItWouldCut) {
  EXPECT_EQ(Bcrypt(std::string(72, 'a')).size(), 60u);
  EXPECT_EQ(Bcrypt(std::string(73, 'a')),
            "failed to encrypt string with bcrypt: bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(Bcrypt(std::string_view("a\0b", 3)),
            "failed to encrypt string with bcrypt: bcrypt: password contains a NUL byte");
}

TEST(Htpasswd, JoinsUserAndHashAndRefusesAColonInTheName) {
  std::string line = Htpasswd("alice", "pw");
  ASSERT_EQ(line.substr(0, 6), "alice:");
  Result<std::string> again = BcryptWithSetting("pw", line.substr(6));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, line.substr(6));
  EXPECT_EQ(Htpasswd("a:b", "pw"), "invalid username: a:b");
}

TEST(DerivePassword, KnownSitePasswords) {
  struct Case {
    std::uint32_t counter;
    std::string_view type, password, user, site, want;
  };

  const Case cases[] = {
      {1, "long", "password", "user", "example.com", "ZedaFaxcZaso9*"},
      {1, "maximum", "password", "user", "example.com", "pf4zS1LjCg&LjhsZ7T2~"},
      {1, "medium", "password", "user", "example.com", "ZedJuz8$"},
      {1, "short", "password", "user", "example.com", "Zed5"},
      {1, "pin", "pw", "u", "s", "6287"},
      {1, "nope", "pw", "u", "s", "cannot find password template nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(DerivePassword(c.counter, c.type, c.password, c.user, c.site), c.want);
  }
}

TEST(DerivePassword, BasicFollowsItsTemplatesAndCounterChangesIt) {
  std::string a = DerivePassword(1, "basic", "pw", "u", "s");
  ASSERT_EQ(a.size(), 8u);
  // Every basic template has a digit in its fourth place and letters or digits elsewhere.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[3]))) << a;
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isalnum(c) != 0; })) << a;
  EXPECT_NE(DerivePassword(2, "basic", "pw", "u", "s"), a);
}

// ---- AES ------------------------------------------------------------------------------------

TEST(AES, DecryptsVectorsMadeWithGoCrypto) {
  struct Case {
    std::string_view password, b64, want;
  };

  const Case cases[] = {
      {"secret", "MDEyMzQ1Njc4OWFiY2RlZvygry3qW9vvUIfiIpcC9Mk=", "hello world"},
      // Passwords past 32 bytes are cut; a full block of plaintext gets a full block of padding.
      {"a-password-much-longer-than-thirty-two-bytes",
       "MDEyMzQ1Njc4OWFiY2RlZpgZK3NbXbW1jGCZYLiLExKDcqgD2nIE2Pf/zQHs9J5j",
       "exactly sixteen!"},
      {"", "MDEyMzQ1Njc4OWFiY2RlZmSrpGxJSj9L4QmlQv4FgnE=", "x"},
      {"any", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.b64);
    Result<std::string> r = DecryptAES(c.password, c.b64);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(AES, FailsWhereTheLibraryFailsWithItsTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"YWJj", "runtime error: slice bounds out of range [:16] with capacity 3"},
      {"YWJj\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n",
       "runtime error: slice bounds out of range [16:3]"},
      {"MDEyMzQ1Njc4OWFiY2RlZg==", "runtime error: index out of range [-1]"},
      {"MDEyMzQ1Njc4OWFiY2RlZmFi", "crypto/cipher: input not full blocks"},
      {"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=",
       "runtime error: slice bounds out of range [:-233]"},
      {"!!", "illegal base64 data at input byte 0"},
  };
  for (const auto& [in, err] : cases) {
    SCOPED_TRACE(in);
    Result<std::string> r = DecryptAES("k", in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), err);
  }
}

TEST(AES, RoundTripsWithAFreshIV) {
  const std::string_view texts[] = {"a", "exactly sixteen!", "nine byte", {"x\0y", 3}};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    Result<std::string> sealed = EncryptAES("pw", text);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), (16 + (text.size() / 16 + 1) * 16 + 2) / 3 * 4);
    Result<std::string> opened = DecryptAES("pw", *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, text);
    EXPECT_NE(*EncryptAES("pw", text), *sealed);
  }
  EXPECT_EQ(*EncryptAES("pw", ""), "");
  EXPECT_EQ(EncryptAES("pw", "nine byte")->size(), 44u);
}

// ---- keys and certificates ------------------------------------------------------------------

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

X509Ptr readCert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

PkeyPtr readKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

std::string pemType(const std::string& pem) {
  std::size_t end = pem.find("-----\n");
  return pem.starts_with("-----BEGIN ") && end != std::string::npos ? pem.substr(11, end - 11) : "";
}

std::string commonName(X509* x, bool issuer = false) {
  X509_NAME* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
  char buf[256] = "";
  X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf);
  return buf;
}

std::vector<std::string> altNames(X509* x) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    const ASN1_STRING* s = gn->type == GEN_DNS ? gn->d.dNSName : gn->d.iPAddress;
    std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                      static_cast<std::size_t>(ASN1_STRING_length(s)));
    if (gn->type == GEN_DNS) {
      out.push_back("DNS:" + bytes);
    } else {
      char text[64];
      inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
      out.push_back("IP:" + std::string(text) + "/" + std::to_string(bytes.size()));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

int validDays(X509* x) {
  int days = 0;
  int secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x));
  return secs == 0 ? days : -999999;
}

std::string pkcs8Of(const std::string& pem) {
  PkeyPtr key = readKey(pem);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// The same PEM body under another type.
std::string relabel(const std::string& pem, std::string_view type) {
  std::string from = pemType(pem);
  std::size_t bodyStart = pem.find('\n') + 1;
  std::size_t bodyEnd = pem.find("-----END ");
  return "-----BEGIN " + std::string(type) + "-----\n" + pem.substr(bodyStart, bodyEnd - bodyStart)
         + "-----END " + std::string(type) + "-----\n";
}

// Keys are slow to make; the tests share one of each kind.
const std::string& sharedKey(std::string_view type) {
  static std::map<std::string, std::string, std::less<>> keys;
  auto it = keys.find(type);
  if (it == keys.end()) {
    it = keys.emplace(std::string(type), GenPrivateKey(type)).first;
  }
  return it->second;
}

TEST(GenPrivateKey, WritesEachKindUnderItsPemType) {
  struct Case {
    std::string_view type;
    std::string_view pemType;
    int pkeyId;
    int bits;
  };

  const Case cases[] = {
      {"rsa", "RSA PRIVATE KEY", EVP_PKEY_RSA, 4096},
      {"dsa", "DSA PRIVATE KEY", EVP_PKEY_DSA, 2048},
      {"ecdsa", "EC PRIVATE KEY", EVP_PKEY_EC, 256},
      {"ed25519", "PRIVATE KEY", EVP_PKEY_ED25519, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string& pem = sharedKey(c.type);
    EXPECT_EQ(pemType(pem), c.pemType);
    EXPECT_TRUE(pem.ends_with("-----END " + std::string(c.pemType) + "-----\n"));
    PkeyPtr key = readKey(pem);
    ASSERT_TRUE(key) << pem;
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), c.pkeyId);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), c.bits);
    // Read back and written again, a key keeps its exact text.
    Result<PrivateKey> parsed = ParsePrivateKeyPem(pem);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    Result<std::string> again = PrivateKeyPem(*parsed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, pem);
  }
  EXPECT_EQ(GenPrivateKey("bogus"), "Unknown type bogus");
}

TEST(Certificates, CAAndSignedLeafFormAVerifiedChain) {
  Result<Certificate> ca = GenCA("Test CA", 30);
  ASSERT_TRUE(ca.has_value()) << ca.error().Text();
  EXPECT_EQ(pemType(ca->Cert), "CERTIFICATE");
  EXPECT_EQ(pemType(ca->Key), "RSA PRIVATE KEY");
  X509Ptr caCert = readCert(ca->Cert);
  PkeyPtr caKey = readKey(ca->Key);
  ASSERT_TRUE(caCert && caKey);
  EXPECT_EQ(EVP_PKEY_get_bits(caKey.get()), 2048);
  EXPECT_EQ(X509_check_private_key(caCert.get(), caKey.get()), 1);
  EXPECT_EQ(commonName(caCert.get()), "Test CA");
  EXPECT_EQ(commonName(caCert.get(), true), "Test CA");
  EXPECT_EQ(X509_check_ca(caCert.get()), 1);
  EXPECT_EQ(
      X509_get_key_usage(caCert.get()),
      static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(caCert.get()),
            static_cast<std::uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  EXPECT_EQ(validDays(caCert.get()), 30);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(caCert.get()), nullptr), &BN_free);
  EXPECT_LE(BN_num_bits(serial.get()), 128);
  EXPECT_EQ(X509_verify(caCert.get(), caKey.get()), 1);
  EXPECT_EQ(X509_get0_authority_key_id(caCert.get()), nullptr);

  Result<Certificate> leaf = GenSignedCert("leaf.example",
                                           {"192.0.2.1", "::ffff:10.0.0.1", "2001:db8::5"},
                                           {"a.example", "b.example"},
                                           10,
                                           *ca);
  ASSERT_TRUE(leaf.has_value()) << leaf.error().Text();
  X509Ptr leafCert = readCert(leaf->Cert);
  PkeyPtr leafKey = readKey(leaf->Key);
  ASSERT_TRUE(leafCert && leafKey);
  EXPECT_EQ(X509_check_private_key(leafCert.get(), leafKey.get()), 1);
  EXPECT_EQ(X509_verify(leafCert.get(), caKey.get()), 1);
  EXPECT_EQ(commonName(leafCert.get()), "leaf.example");
  EXPECT_EQ(commonName(leafCert.get(), true), "Test CA");
  EXPECT_EQ(X509_check_ca(leafCert.get()), 0);
  EXPECT_EQ(X509_get_key_usage(leafCert.get()),
            static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(validDays(leafCert.get()), 10);
  EXPECT_EQ(altNames(leafCert.get()),
            (std::vector<std::string>{"DNS:a.example",
                                      "DNS:b.example",
                                      "IP:192.0.2.1/4",
                                      "IP:10.0.0.1/4",
                                      "IP:2001:db8::5/16"}));
  ASSERT_NE(X509_get0_authority_key_id(leafCert.get()), nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(leafCert.get()),
                                  X509_get0_subject_key_id(caCert.get())),
            0);

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  X509_STORE_add_cert(store.get(), caCert.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      &X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), leafCert.get(), nullptr);
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

TEST(Certificates, GivenKeysAreUsedAndWrittenBack) {
  const std::string& ecKey = sharedKey("ecdsa");
  Result<Certificate> ca = GenCAWithKey("EC CA é", 5, ecKey);
  ASSERT_TRUE(ca.has_value()) << ca.error().Text();
  EXPECT_EQ(ca->Key, ecKey);
  X509Ptr caCert = readCert(ca->Cert);
  ASSERT_TRUE(caCert);
  EXPECT_EQ(commonName(caCert.get()), "EC CA é");
  EXPECT_EQ(X509_get_signature_nid(caCert.get()), NID_ecdsa_with_SHA256);

  // A PKCS#8 RSA key is read and written back in the RSA form.
  std::string pkcs8 = pkcs8Of(sharedKey("rsa"));
  ASSERT_EQ(pemType(pkcs8), "PRIVATE KEY");
  Result<Certificate> leaf = GenSignedCertWithKey("leaf", {}, {"x.example"}, 1, *ca, pkcs8);
  ASSERT_TRUE(leaf.has_value()) << leaf.error().Text();
  EXPECT_EQ(leaf->Key, sharedKey("rsa"));
  X509Ptr leafCert = readCert(leaf->Cert);
  PkeyPtr caKey = readKey(ca->Key);
  EXPECT_EQ(X509_verify(leafCert.get(), caKey.get()), 1);

  // Ed25519, no common name: the alternative names are then the only names and are critical.
  Result<Certificate> ed =
      GenSelfSignedCertWithKey("", {}, {"only.example"}, 1, sharedKey("ed25519"));
  ASSERT_TRUE(ed.has_value()) << ed.error().Text();
  X509Ptr edCert = readCert(ed->Cert);
  ASSERT_TRUE(edCert);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(edCert.get())), 0);
  int crit = -1;
  GENERAL_NAMES_free(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(edCert.get(), NID_subject_alt_name, &crit, nullptr)));
  EXPECT_EQ(crit, 1);
  PkeyPtr edKey = readKey(ed->Key);
  EXPECT_EQ(X509_verify(edCert.get(), edKey.get()), 1);
  EXPECT_EQ(X509_check_ca(edCert.get()), 0);
}

TEST(Certificates, RefusesWhatTheLibraryRefusesWithItsTexts) {
  const std::string& ecKey = sharedKey("ecdsa");
  Result<Certificate> ca = GenCAWithKey("CA", 1, ecKey);
  ASSERT_TRUE(ca.has_value());
  Result<Certificate> other = GenCAWithKey("CA", 1, sharedKey("ed25519"));
  ASSERT_TRUE(other.has_value());
  const std::string badType =
      "-----BEGIN FOO PRIVATE KEY-----\nAAAA\n-----END FOO PRIVATE KEY-----\n";
  const std::string notKey = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  Certificate garbageCa{notKey, ca->Key};
  Certificate mismatched{ca->Cert, other->Key};

  struct Case {
    std::string_view name;
    Result<Certificate> got;
    std::string_view err;
  };

  Case cases[] = {
      {"bad ip", GenSelfSignedCertWithKey("x", {"nope"}, {}, 1, ecKey), "error parsing ip: nope"},
      {"ip with leading zero",
       GenSelfSignedCertWithKey("x", {"01.2.3.4"}, {}, 1, ecKey),
       "error parsing ip: 01.2.3.4"},
      {"no pem", GenCAWithKey("x", 1, "junk"), "parsing private key: no PEM data in input"},
      {"unknown key type",
       GenCAWithKey("x", 1, badType),
       "parsing private key: invalid private key type FOO PRIVATE KEY"},
      {"not a key",
       GenCAWithKey("x", 1, notKey),
       "parsing private key: no private key data in PEM block of type CERTIFICATE"},
      {"rsa type, ec body",
       GenCAWithKey("x", 1, relabel(ecKey, "RSA PRIVATE KEY")),
       "parsing private key: parsing RSA private key from PEM: x509: failed to parse private key "
       "(use ParseECPrivateKey instead for this key format)"},
      {"ec type, pkcs8 body",
       GenCAWithKey("x", 1, relabel(pkcs8Of(ecKey), "EC PRIVATE KEY")),
       "parsing private key: parsing EC private key from PEM: x509: failed to parse private key "
       "(use ParsePKCS8PrivateKey instead for this key format)"},
      {"pkcs8 type, rsa body",
       GenCAWithKey("x", 1, relabel(sharedKey("rsa"), "PRIVATE KEY")),
       "parsing private key: decoding PEM as PKCS#8: x509: failed to parse private key "
       "(use ParsePKCS1PrivateKey instead for this key format)"},
      {"pkcs8 dsa",
       GenCAWithKey("x", 1, pkcs8Of(sharedKey("dsa"))),
       "parsing private key: decoding PEM as PKCS#8: x509: PKCS#8 wrapping contained private key "
       "with unknown algorithm: 1.2.840.10040.4.1"},
      {"dsa signer",
       GenCAWithKey("x", 1, sharedKey("dsa")),
       "error creating certificate: x509: certificate private key does not implement "
       "crypto.Signer"},
      {"dsa subject",
       GenSignedCertWithKey("x", {}, {}, 1, *ca, sharedKey("dsa")),
       "error creating certificate: x509: unsupported public key type: *dsa.PublicKey"},
      {"non-ascii dns",
       GenSelfSignedCertWithKey("x", {}, {"ünï.example"}, 1, ecKey),
       "error creating certificate: x509: \"ünï.example\" cannot be encoded as an IA5String"},
      {"bad utf-8 cn",
       GenCAWithKey("\xff&", 1, ecKey),
       "error creating certificate: asn1: string not valid UTF-8"},
      {"ca not pem",
       GenSignedCertWithKey("x", {}, {}, 1, Certificate{"junk", ca->Key}, ecKey),
       "unable to decode certificate"},
      {"ca not a cert",
       GenSignedCertWithKey("x", {}, {}, 1, garbageCa, ecKey),
       "error parsing certificate: decodedSignerCert.Bytes: x509: malformed certificate"},
      {"ca key missing",
       GenSignedCertWithKey("x", {}, {}, 1, Certificate{ca->Cert, ""}, ecKey),
       "error parsing private key: no PEM data in input"},
      {"ca key mismatch",
       GenSignedCertWithKey("x", {}, {}, 1, mismatched, ecKey),
       "error creating certificate: x509: provided PrivateKey doesn't match parent's PublicKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().Text(), c.err);
  }
}

TEST(Certificates, SameNameAsIssuerCarriesNoAuthorityKeyId) {
  Result<Certificate> ca = GenCAWithKey("same", 1, sharedKey("ecdsa"));
  ASSERT_TRUE(ca.has_value());
  Result<Certificate> leaf = GenSignedCertWithKey("same", {}, {}, 1, *ca, sharedKey("ecdsa"));
  ASSERT_TRUE(leaf.has_value()) << leaf.error().Text();
  X509Ptr cert = readCert(leaf->Cert);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get0_authority_key_id(cert.get()), nullptr);
  EXPECT_TRUE(altNames(cert.get()).empty());
}

TEST(BuildCustomCert, KeepsTheTextsAndSignsWithThem) {
  Result<Certificate> ca = GenCAWithKey("Custom CA", 3, sharedKey("ecdsa"));
  ASSERT_TRUE(ca.has_value());
  Result<Certificate> custom = BuildCustomCert(B64Enc(ca->Cert), B64Enc(ca->Key));
  ASSERT_TRUE(custom.has_value()) << custom.error().Text();
  EXPECT_EQ(custom->Cert, ca->Cert);
  EXPECT_EQ(custom->Key, ca->Key);
  Result<Certificate> leaf =
      GenSignedCertWithKey("leaf", {"192.0.2.9"}, {}, 1, *custom, sharedKey("ed25519"));
  ASSERT_TRUE(leaf.has_value()) << leaf.error().Text();

  const std::string notCert = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::pair<Result<Certificate>, std::string_view> cases[] = {
      {BuildCustomCert("!!", B64Enc(ca->Key)), "unable to decode base64 certificate"},
      {BuildCustomCert(B64Enc(ca->Cert), "!!"), "unable to decode base64 private key"},
      {BuildCustomCert(B64Enc("no pem here"), B64Enc(ca->Key)), "unable to decode certificate"},
      {BuildCustomCert(B64Enc(notCert), B64Enc(ca->Key)),
       "error parsing certificate: decodedCert.Bytes: x509: malformed certificate"},
      {BuildCustomCert(B64Enc(ca->Cert), B64Enc("nothing")),
       "error parsing private key: no PEM data in input"},
  };
  for (const auto& [got, err] : cases) {
    SCOPED_TRACE(err);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), err);
  }
}

// ---- network --------------------------------------------------------------------------------

TEST(GetHostByName, PicksOneOfTheAddresses) {
  auto two = [](std::string_view) { return std::vector<std::string>{"192.0.2.1", "2001:db8::1"}; };
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Result<std::string> r = GetHostByName("x", two);
    ASSERT_TRUE(r.has_value());
    seen.insert(*r);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"192.0.2.1", "2001:db8::1"}));

  auto none = [](std::string_view) { return std::vector<std::string>{}; };
  Result<std::string> r = GetHostByName("x", none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "invalid argument to Intn");
}

TEST(GetHostByName, SystemResolverKeepsLiteralsAndReadsHostsFile) {
  EXPECT_EQ(LookupHost("192.0.2.7"), std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(LookupHost("2001:0db8::0001"), std::vector<std::string>{"2001:0db8::0001"});
  EXPECT_TRUE(LookupHost("").empty());
  std::vector<std::string> local = LookupHost("localhost");
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  std::set<std::string> unique(local.begin(), local.end());
  EXPECT_EQ(unique.size(), local.size());
}

} // namespace
} // namespace ostrel::tmplfn
