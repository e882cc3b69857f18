// The error catalogue: fixed error values that several subsystems return, compare and show to
// API clients. They are compared by identity (Is), so each is made exactly once here.
#pragma once

#include "lib/base/error.hpp"

namespace ostrel::errs {

extern const Error ErrBadAuth;
extern const Error ErrBadMethod;
extern const Error ErrBadPerms;
extern const Error ErrBadScheme;
extern const Error ErrBadUriHost;
extern const Error ErrBadUriScheme;
extern const Error ErrBadVhost;
extern const Error ErrExists;
extern const Error ErrInvalidConf;
extern const Error ErrInvalidBody;
extern const Error ErrNoNginx;
extern const Error ErrNoProxy;
extern const Error ErrNoUser;
extern const Error ErrNoVhost;
extern const Error ErrUnknownConfType;
extern const Error errPubGeneric;

} // namespace ostrel::errs
