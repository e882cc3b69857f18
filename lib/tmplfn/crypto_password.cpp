/*
 * Produces bcrypt hashes, htpasswd lines and derived site passwords. Bcrypt draws a random 16-byte
 * salt, has libcrypt build a "$2b$" setting, relabels it "$2a$" and passes it to
 * BcryptWithSetting. BcryptWithSetting checks the setting and the password, swaps the label back
 * to "$2b$" for crypt_r, and relabels the result "$2a$". DerivePassword runs scrypt over the
 * master password, then HMAC-SHA256 over the site and counter, and maps the HMAC bytes through a
 * template chosen by type. Functions that return plain strings report failures as text.
 */
#include "lib/tmplfn/crypto_password.hpp"

#include "lib/tmplfn/random_text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <crypt.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace ostrel::tmplfn {

namespace {

// Cost passed to crypt_gensalt_rn: 2^10 rounds, which is the "10" in "$2a$10$".
constexpr int kBcryptCost = 10;
// bcrypt reads at most this many bytes; longer passwords are refused rather than silently cut,
// or two passwords sharing their first 72 bytes would hash alike.
constexpr std::size_t kBcryptMaxPassword = 72;

// Adds the prefix that Bcrypt's callers see in place of a hash.
std::string bcryptFailure(std::string_view why) {
  return "failed to encrypt string with bcrypt: " + std::string(why);
}

} // namespace

Result<std::string> BcryptWithSetting(std::string_view password, std::string_view setting) {
  // "$2a$NN$" and the 22 salt characters.
  constexpr std::size_t kSettingLen = 29;
  // Only the "$2a$" label is accepted, and the cost must be exactly two characters. A whole hash
  // also passes, since only its first 29 characters are used below.
  if (setting.size() < kSettingLen || setting.substr(0, 4) != "$2a$" || setting[6] != '$') {
    return Fail(NewError("bcrypt: invalid salt setting"));
  }
  if (password.size() > kBcryptMaxPassword) {
    return Fail(NewError("bcrypt: password length exceeds 72 bytes"));
  }
  // crypt_r stops at a NUL; hashing only the part before it would accept other passwords too.
  if (password.find('\0') != std::string_view::npos) {
    return Fail(NewError("bcrypt: password contains a NUL byte"));
  }
  // libcrypt's "$2a$" adds a guard for an old sign-extension bug that changes the hash of some
  // 8-bit passwords; "$2b$" is the plain algorithm, which is what "$2a$" hashes elsewhere carry.
  std::string prefixed = "$2b$" + std::string(setting.substr(4, kSettingLen - 4));
  // crypt_data is large, so it goes on the heap. out points into data, so it is copied into hash
  // before data is freed on return.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(std::string(password).c_str(), prefixed.c_str(), data.get());
  // libcrypt may report failure with a string starting with '*' rather than null, so both are
  // treated as a bad setting.
  if (out == nullptr || out[0] == '*') {
    return Fail(NewError("bcrypt: invalid salt setting"));
  }
  std::string hash = out;
  // Puts the "$2a$" label back so the output matches the setting it was given.
  hash.replace(0, 4, "$2a$");
  return hash;
}

std::string Bcrypt(std::string_view password) {
  std::array<std::uint8_t, 16> salt{};
  FillRandom(salt);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$",
                       kBcryptCost,
                       reinterpret_cast<const char*>(salt.data()),
                       static_cast<int>(salt.size()),
                       setting,
                       sizeof setting)
      == nullptr) {
    // bcryptFailure adds its own prefix, so the text reads "failed to encrypt string with bcrypt:
    // bcrypt: cannot make a salt".
    return bcryptFailure("bcrypt: cannot make a salt");
  }
  std::string labelled = setting;
  labelled.replace(0, 4, "$2a$");
  Result<std::string> hash = BcryptWithSetting(password, labelled);
  // Errors from BcryptWithSetting, such as a password over 72 bytes, come back as message text
  // instead of a hash.
  return hash ? *hash : bcryptFailure(hash.error().Text());
}

std::string Htpasswd(std::string_view user, std::string_view password) {
  // Checked before hashing, so a refused user name costs no bcrypt work.
  if (user.find(':') != std::string_view::npos) {
    return "invalid username: " + std::string(user);
  }
  return std::string(user) + ":" + Bcrypt(password);
}

namespace {

// Starts both the scrypt salt and the HMAC message, so changing it changes every derived password.
constexpr std::string_view kScope = "com.lyndir.masterpassword";

// One password type with its candidate templates; each template letter names a character class in
// characterClass.
struct TemplateSet {
  std::string_view type;
  std::vector<std::string_view> templates;
};

const std::vector<TemplateSet>& templateSets() {
  static const std::vector<TemplateSet> sets = {
      {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
      {"long",
       {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv",
        "CvccCvcvCvcvno", "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc",
        "CvcvCvcvnoCvcc", "CvcvCvcvCvccno", "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno",
        "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno", "CvccnoCvcvCvcc", "CvccCvcvnoCvcc",
        "CvccCvcvCvccno"}},
      {"medium", {"CvcnoCvc", "CvcCvcno"}},
      {"short", {"Cvcn"}},
      {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
      {"pin", {"nnnn"}},
  };
  return sets;
}

// Every letter used in templateSets has a case here, so no class is empty and the modulo in
// DerivePassword never divides by zero.
std::string_view characterClass(char c) {
  switch (c) {
  case 'V':
    return "AEIOU";
  case 'C':
    return "BCDFGHJKLMNPQRSTVWXYZ";
  case 'v':
    return "aeiou";
  case 'c':
    return "bcdfghjklmnpqrstvwxyz";
  case 'A':
    return "AEIOUBCDFGHJKLMNPQRSTVWXYZ";
  case 'a':
    return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
  case 'n':
    return "0123456789";
  case 'o':
    return "@&%?,=[]_:-+*$#!'^~;()/.";
  case 'x':
    return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()";
  default:
    return "";
  }
}

// Lengths and the counter are written as four big-endian bytes. For example, user "ab" adds 00 00
// 00 02 before the name.
void appendBigEndian32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

} // namespace

std::string DerivePassword(std::uint32_t counter,
                           std::string_view type,
                           std::string_view password,
                           std::string_view user,
                           std::string_view site) {
  const std::vector<std::string_view>* templates = nullptr;
  // The type names are distinct, so at most one set matches; an unknown type leaves templates
  // null.
  for (const TemplateSet& set : templateSets()) {
    if (set.type == type) {
      templates = &set.templates;
    }
  }
  if (templates == nullptr) {
    return "cannot find password template " + std::string(type);
  }

  std::string salt(kScope);
  appendBigEndian32(salt, static_cast<std::uint32_t>(user.size()));
  salt.append(user);
  constexpr std::uint64_t kN = 32768;
  constexpr std::uint64_t kR = 8;
  constexpr std::uint64_t kP = 2;
  // scrypt needs 128·r·N bytes plus its block buffers; OpenSSL's default ceiling of 32 MiB is
  // just short of that for these parameters.
  constexpr std::uint64_t kMaxMem = 64ull << 20;
  unsigned char key[64];
  // Fills a 64-byte key from the password, salted with the scope, the user length and the user,
  // using N=32768, r=8, p=2.
  if (EVP_PBE_scrypt(password.data(),
                     password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(),
                     kN,
                     kR,
                     kP,
                     kMaxMem,
                     key,
                     sizeof key)
      != 1) {
    return "failed to derive password: scrypt failed";
  }

  std::string message(kScope);
  appendBigEndian32(message, static_cast<std::uint32_t>(site.size()));
  message.append(site);
  // The counter lets one site have several passwords; changing it changes the HMAC and so every
  // character.
  appendBigEndian32(message, counter);
  unsigned char seed[EVP_MAX_MD_SIZE];
  unsigned int seedLen = 0;
  if (HMAC(EVP_sha256(),
           key,
           sizeof key,
           reinterpret_cast<const unsigned char*>(message.data()),
           message.size(),
           seed,
           &seedLen)
      == nullptr) {
    return "failed to derive password: hmac failed";
  }

  // seed[0] picks the template: for "medium", an even byte picks "CvcnoCvc" and an odd byte
  // "CvcCvcno". Character i then uses seed[i + 1]. The longest template has 20 letters, so at most
  // seed[20] of the 32 HMAC bytes is read.
  std::string_view tmpl = (*templates)[seed[0] % templates->size()];
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    std::string_view chars = characterClass(tmpl[i]);
    // For example, class 'n' has 10 digits, so a seed byte of 137 gives '7'.
    out.push_back(chars[seed[i + 1] % chars.size()]);
  }
  return out;
}

} // namespace ostrel::tmplfn
