/*
 * Defines the package's fixed error values, each built once with NewError at program start and
 * returned as is by callers such as the text readers in conf/values.cpp, for example ErrBadScheme
 * and ErrBadUriScheme.
 */
#include "errs/errs.hpp"

namespace ostrel::errs {

// One message covers both wrong and missing credentials.
const Error ErrBadAuth = NewError("invalid credentials or no authentication was provided");
const Error ErrBadMethod = NewError("invalid method specified");
const Error ErrBadPerms =
    NewError("invalid authorization for authenticated user; insufficient permissions");
const Error ErrBadScheme = NewError("invalid URL scheme; must be http or https");
const Error ErrBadUriHost = NewError("invalid LDAP host record");
const Error ErrBadUriScheme = NewError("invalid LDAP URI scheme");
const Error ErrBadVhost = NewError("invalid site name");
const Error ErrExists = NewError("site name exists; it must be updated or deleted first instead");
const Error ErrInvalidConf = NewError("the virtual host configuration file specified is invalid");
const Error ErrInvalidBody = NewError(
    "only Content-Type 'application/json' with the documentation-defined structure is supported");
const Error ErrNoNginx = NewError("no NGINX execution path found");
const Error ErrNoProxy = NewError("no valid proxy target");
const Error ErrNoUser = NewError("did not find user");
const Error ErrNoVhost = NewError("a site name must be specified");
const Error ErrUnknownConfType = NewError("unknown config file format");
// The only message here that says nothing about the cause.
const Error errPubGeneric = NewError("an error has occurred handling your request");

} // namespace ostrel::errs
