// bcrypt, htpasswd, derivePassword: password hashes and site passwords derived from a master
// password.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// A "$2a$10$..." hash with a fresh random salt. Failures come back as the message text in place
// of the hash ("failed to encrypt string with bcrypt: ..."), as the library prints them.
std::string Bcrypt(std::string_view password);

// The hash of password for a given "$2a$NN$" + 22-character salt setting (or a whole hash, whose
// setting part is used): the deterministic core of Bcrypt, also usable to check a password.
Result<std::string> BcryptWithSetting(std::string_view password, std::string_view setting);

// "user:" + Bcrypt(password); a user name holding ":" gives "invalid username: <user>" instead,
// since it could not be told apart from the separator.
std::string Htpasswd(std::string_view user, std::string_view password);

// The site password of the master-password scheme: scrypt of the master password salted with the
// user name, HMAC-SHA256 of the site name and counter, and a character template of the type
// (maximum, long, medium, short, basic, pin). Failures come back as message text.
std::string DerivePassword(std::uint32_t counter,
                           std::string_view type,
                           std::string_view password,
                           std::string_view user,
                           std::string_view site);

} // namespace ostrel::tmplfn
