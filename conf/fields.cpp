/*
 * Holds the field tables of Config, Tenant, LdapServer and Permission and hands them out through
 * the Fields<R> and TypeName<R> specializations. Each row gives, in order, the name used by
 * validation and the dump, the JSON key, the YAML key, the TOML key, the rule string and the
 * member pointer. The decoder matches a file's keys against the column of its format. The dump
 * prints rows in table order, so row order sets dump order and breaks ties in case-insensitive key
 * lookups.
 */
#include "conf/fields.hpp"

namespace ostrel::conf {

namespace {

using C = Config;
using T = Tenant;
using L = LdapServer;
using P = Permission;

// One field has three spellings: the socket path is "socket" in JSON, "Socket Path" in YAML and
// "SocketPath" in TOML. JSON and TOML also accept another letter case, such as "SOCKET" or
// "socketpath".
const FieldDef<C> kConfigFields[] = {
    {"SocketPath", "socket", "Socket Path", "SocketPath", "required,filepath", &C::SocketPath},
    {"AdminSocketPath",
     "adm_socket",
     "Admin Socket Path",
     "AdminSocketPath",
     "omitempty,required,filepath",
     &C::AdminSocketPath},
    {"NginxDir",
     "ngx_basedir",
     "NGINX Base Directory",
     "NginxBaseDir",
     "required,dirpath",
     &C::NginxDir},
    {"TenantBaseDir",
     "tenant_basedir",
     "Tenant Base Directory",
     "TenantBaseDir",
     "required,dir",
     &C::TenantBaseDir},
    {"LogBaseDir",
     "log_basedir",
     "NGINX Log Base Directory",
     "LogBaseDir",
     "required,dirpath",
     &C::LogBaseDir},
    {"CustomNginxDirectives",
     "nginx_custom_cfg",
     "Custom NGINX Directives",
     "CustomNginxDirectives",
     "",
     &C::CustomNginxDirectives},
    {"SyncUri", "st_uri", "Syncthing API URI", "SyncApiUri", "omitempty,url", &C::SyncUri},
    {"SyncDebug", "st_dbg", "Syncthing API Debug", "SnycApiDebug", "", &C::SyncDebug},
    {"SyncToken", "st_tok", "Syncthing API Token", "SyncApiToken", "", &C::SyncToken},
    // "positive" refuses a negative period: the poll ticker needs one above zero.
    {"SyncPoll",
     "st_poll",
     "Sync Polling Frequency",
     "SyncPoll",
     "required,positive",
     &C::SyncPoll},
    {"SyncTimeout", "st_wait", "Sync Wait", "SyncWait", "required,positive", &C::SyncTimeout},
    {"NoSeqPoll", "no_seq_poll", "Nonsequential Sync Polling", "NoSeqPoll", "", &C::NoSeqPoll},
    {"SnycFolderIDs",
     "st_dir_ids",
     "Sync Polling Folder IDs",
     "SyncFolderIDs",
     "",
     &C::SnycFolderIDs},
    {"SyncFilePtrn",
     "st_fptrn",
     "Sync File Basename Include Pattern",
     "SyncFilePtrn",
     "",
     &C::SyncFilePtrn},
    {"SyncFileXPtrn",
     "st_xfptrn",
     "Sync File Basename Exclude Pattern",
     "SyncFileXPtrn",
     "",
     &C::SyncFileXPtrn},
    {"UriRoot", "uri_root", "URI Root", "UriRoot", "omitempty,filepath", &C::UriRoot},
    {"Tenants", "tenants", "Tenants", "Tenants", "required,dive", &C::Tenants},
};

// A tenant's name, dir and tplFile have no row, so no file key sets them; the dump prints them
// from its own lambda.
const FieldDef<T> kTenantFields[] = {
    {"ALogs", "alogs", "Access Log Methods", "AccessLogMethods", "", &T::ALogs},
    {"ELogs", "elogs", "Error Log Methods", "ErrorLogMethods", "", &T::ELogs},
    {"BaseDomains", "domains", "Domains", "Domains", "required", &T::BaseDomains},
    {"LDAP", "ldap", "LDAP", "LDAP", "required", &T::LDAP},
};

// The "uri" key fills OrigUri; Uri and uriRotation have no row, so no key sets them, and the dump
// adds them separately.
const FieldDef<L> kLdapFields[] = {
    {"OrigUri", "uri", "URI", "URI", "required", &L::OrigUri},
    {"AllowInvalidCert",
     "allow_invalid_cert",
     "Allow Invalid Certificate",
     "AllowInvalidCert",
     "",
     &L::AllowInvalidCert},
    {"StartTLS", "starttls", "StartTLS Enabled", "StartTLS", "", &L::StartTLS},
    {"Timeout", "timeout", "Timeout", "Timeout", "", &L::Timeout},
    {"BindFmt", "bindfmt", "Bind Format", "BindFmt", "", &L::BindFmt},
    {"UserOU", "user_ou", "User OU", "UserOU", "required", &L::UserOU},
    {"UserClass", "user_class", "User Class", "UserClass", "", &L::UserClass},
    {"UserAttr", "user_attr", "User Attribute", "UserAttribute", "", &L::UserAttr},
    {"GroupAttr", "group_attr", "Group Attribute", "GroupAttribute", "", &L::GroupAttr},
    {"Groups", "groups", "Groups", "Groups", "", &L::Groups},
};

// These are plain bool members: a JSON null leaves a right as it was, while a YAML null sets it
// false.
const FieldDef<P> kPermissionFields[] = {
    {"Create", "create", "Allow Creation", "Create", "", &P::Create},
    {"Read", "read", "Allow Reading", "Read", "", &P::Read},
    {"Update", "update", "Allow Updating", "Update", "", &P::Update},
    {"Delete", "delete", "Allow Deletion", "Delete", "", &P::Delete},
    {"List", "list", "Allow Listing", "List", "", &P::List},
};

} // namespace

// The spans view static arrays, so they stay valid for the whole run.
template <>
std::span<const FieldDef<C>> Fields<C>() {
  return kConfigFields;
}

template <>
std::span<const FieldDef<T>> Fields<T>() {
  return kTenantFields;
}

template <>
std::span<const FieldDef<L>> Fields<L>() {
  return kLdapFields;
}

template <>
std::span<const FieldDef<P>> Fields<P>() {
  return kPermissionFields;
}

// These short names appear as the record in JSON field errors, e.g. "Go struct field
// Tenant.tenants.ldap", unlike goType's "conf.Tenant".
template <>
std::string_view TypeName<C>() {
  return "Config";
}

template <>
std::string_view TypeName<T>() {
  return "Tenant";
}

template <>
std::string_view TypeName<L>() {
  return "LdapServer";
}

template <>
std::string_view TypeName<P>() {
  return "Permission";
}

} // namespace ostrel::conf
