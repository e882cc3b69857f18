/*
 * Turns a configuration file into a ready Config. NewConf canonicalises the path, reads the file,
 * parses it with the JSON, TOML or YAML parser chosen by ConfType and decodes the tree into a
 * fresh Config. It then fills defaults, canonicalises the directory settings, normalises UriRoot,
 * prepares each tenant and validates the whole. The order matters: defaults come before
 * canonicalisation so empty directories are replaced first, NginxDir is canonical before the
 * tenant and log directories are resolved under it, and tenants see the final TenantBaseDir before
 * Validate runs. Each failure is logged and returned without a Config.
 */
#include "conf/config.hpp"

#include "conf/decode.hpp"
#include "conf/startup.hpp"
#include "conf/tree.hpp"
#include "errs/errs.hpp"
#include "lib/base/file.hpp"
#include "lib/base/path.hpp"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace ostrel::conf {

// Matches exactly, so the input must already be lower-cased: "JSON" gives Unknown.
ConfType ConfTypeFromText(std::string_view text) {
  if (text == "json") {
    return ConfType::JSON;
  }
  if (text == "toml" || text == "ini" || text == "conf") {
    return ConfType::TOML;
  }
  if (text == "yaml" || text == "yml") {
    return ConfType::YAML;
  }
  return ConfType::Unknown;
}

namespace {

// A relative directory setting is taken under the nginx directory.
Error canonizeUnder(std::string& dir, const std::string& nginxDir) {
  // "conf.d" under "/etc/nginx" becomes "/etc/nginx/conf.d" before canonicalising; an absolute
  // setting is kept as given.
  if (!dir.starts_with('/')) {
    dir = Join({nginxDir, dir});
  }
  return Canonize(dir);
}

// Only empty strings and zero durations are replaced, so a zero duration in the file cannot be
// told from an absent one and gets the default.
void applyDefaults(Config& c) {
  if (c.SocketPath.empty()) {
    c.SocketPath = kDefaultSocketPath;
  }
  if (c.NginxDir.empty()) {
    c.NginxDir = kDefaultNginxDir;
  }
  if (c.TenantBaseDir.empty()) {
    c.TenantBaseDir = kDefaultTenantBaseDir;
  }
  if (c.LogBaseDir.empty()) {
    c.LogBaseDir = kDefaultLogBaseDir;
  }
  if (c.SyncPoll == Duration()) {
    c.SyncPoll = kDefaultSyncPoll;
  }
  if (c.SyncTimeout == Duration()) {
    c.SyncTimeout = kDefaultSyncTimeout;
  }
}

} // namespace

Result<std::shared_ptr<Config>> NewConf(std::string path, ConfType fmt, log::Logger& log) {
  // Canonical path first: a reload must find the same file whatever the working directory.
  log.Debug("conf.NewConf: Canonizing configuration path.");
  // Canonize rewrites path in place, so the text as given is kept for the error message.
  const std::string given = path;
  if (Error err = Canonize(path)) {
    log.Error("conf.NewConf: Received error when canonizing configuration file path '{}': {}",
              given,
              err.Text());
    return Fail(err);
  }

  log.Debug("conf.NewConf: Reading configuration file '{}'.", path);
  auto content = ReadFile(path);
  if (!content) {
    log.Error("conf.NewConf: Received error when trying to read configuration file '{}': {}",
              path,
              content.error().Text());
    return Fail(content.error());
  }

  log.Debug("conf.NewConf: Parsing configuration file '{}'.", path);
  auto c = std::make_shared<Config>();
  {
    // Starts as a failure because the Result needs a value; every switch branch below either
    // assigns it or returns.
    Result<Node> tree = Fail(errs::ErrUnknownConfType);
    std::string_view name;
    switch (fmt) {
    case ConfType::JSON:
      name = "JSON";
      tree = ParseJson(*content);
      break;
    case ConfType::TOML:
      name = "TOML";
      tree = ParseToml(*content);
      break;
    case ConfType::YAML:
      name = "YAML";
      tree = ParseYaml(*content);
      break;
    default:
      log.Error("conf.NewConf: Received error when unmarshaling unknown config '{}': {}",
                path,
                errs::ErrUnknownConfType.Text());
      return Fail(errs::ErrUnknownConfType);
    }
    // Parse and decode errors share one log line and return path.
    Error err = tree ? Decode(*tree, fmt, *c) : tree.error();
    if (err) {
      log.Error(
          "conf.NewConf: Received error when unmarshaling {} '{}': {}", name, path, err.Text());
      return Fail(err);
    }
  }

  // Set after decoding, so nothing in the file can overwrite them.
  c->fmt = fmt;
  c->path = path;
  c->log = &log;

  applyDefaults(*c);

  log.Debug("conf.NewConf: Canonizing NGINX basedor '{}'.", c->NginxDir);
  if (Error err = Canonize(c->NginxDir)) {
    log.Error("conf.NewConf: Received error when canonizing NGINX basedir '{}': {}",
              c->NginxDir,
              err.Text());
    return Fail(err);
  }
  log.Debug("conf.NewConf: Canonizing tenant basedir '{}'.", c->TenantBaseDir);
  if (Error err = canonizeUnder(c->TenantBaseDir, c->NginxDir)) {
    log.Error("conf.NewConf: Received error when canonizing tenant basedir '{}': {}",
              c->TenantBaseDir,
              err.Text());
    return Fail(err);
  }
  log.Debug("conf.NewConf: Canonizing logs basedir '{}'.", c->LogBaseDir);
  if (Error err = canonizeUnder(c->LogBaseDir, c->NginxDir)) {
    log.Error("conf.NewConf: Received error when canonizing logs basedir '{}': {}",
              c->LogBaseDir,
              err.Text());
    return Fail(err);
  }

  log.Debug("conf.NewConf: Validating configuration '{}'.", c->path);
  // "api/" becomes "/api/" here and "/api" in the loop below.
  if (!c->UriRoot.empty() && !c->UriRoot.starts_with('/')) {
    c->UriRoot.insert(0, "/");
  }
  // Routes are built as root + "/" + tenant; a root ending in "/" would double it, and no
  // cleaned request path could match. "/" alone is left for the validator to refuse.
  while (c->UriRoot.size() > 1 && c->UriRoot.ends_with('/')) {
    c->UriRoot.pop_back();
  }

  log.Debug("conf.NewConf: Iterating tenant configuration.");
  if (c->Tenants) {
    for (auto& [name, tenant] : *c->Tenants) {
      log.Debug("conf.NewConf: Tenant iteration: {}", name);
      Error err;
      if (!tenant) {
        // A tenant key written with no value is refused here rather than treated as an empty
        // tenant.
        err = NewError("no settings given for the tenant");
      } else {
        // The back pointer stays valid because Config is non-copyable and lives in the shared_ptr
        // returned to the caller.
        tenant->cfg = c.get();
        err = tenant->prep(name, c->TenantBaseDir, log);
      }
      if (err) {
        log.Error("conf.NewConf: Received error when preparing tenant '{}': {}", name, err.Text());
        return Fail(err);
      }
    }
  }

  // Runs after every tenant is prepared, so it sees their derived directories and templates.
  if (Error err = Validate(*c)) {
    log.Error("conf.NewConf: Received error when validating '{}': {}", c->path, err.Text());
    return Fail(err);
  }

  log.Debug("conf.NewConf: Configuration object:\n{}", Dump(*c));
  log.Info("conf.NewConf: Configuration parsing and processing/setup complete.");
  return c;
}

} // namespace ostrel::conf
