#include "conf/config.hpp"
#include "conf/dump.hpp"
#include "conf/startup.hpp"
#include "errs/errs.hpp"
#include "lib/base/file.hpp"
#include "lib/base/path.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

namespace ostrel::conf {

Error Tenant::prep(const std::string& tenantName,
                   const std::string& tenantBaseDir,
                   log::Logger& logger) {
  // 1. Identity and paths. The name is used as written, capitals included.
  name = tenantName;
  log = &logger;
  dir = Join({tenantBaseDir, name});
  tplFile = Join({dir, kTenantTemplateFile});

  // The directory settings must be there before anything below can use them; the validator runs
  // only after every tenant is prepared.
  if (!LDAP) {
    Error err = NewError("the tenant has no LDAP settings");
    logger.Error("conf.Tenant.prep: Error: {}", err.Text());
    return err;
  }
  if (!LDAP->OrigUri) {
    Error err = NewError("the tenant's LDAP settings have no URI");
    logger.Error("conf.Tenant.prep: Error: {}", err.Text());
    return err;
  }

  // 2. Defaults of the directory settings.
  if (LDAP->UserAttr.empty()) {
    LDAP->UserAttr = "sAMAccountName";
  }
  if (LDAP->GroupAttr.empty()) {
    LDAP->GroupAttr = "memberOf";
  }
  if (!LDAP->Timeout) {
    LDAP->Timeout = ConfTime(kDefaultTimeout);
  }

  // 3. The tenant's log destinations belong to it from now on.
  if (ALogs) {
    for (ALog& l : *ALogs) {
      l.bindTenant(this);
    }
  }
  if (ELogs) {
    for (ELog& l : *ELogs) {
      l.bindTenant(this);
    }
  }

  // 4.
  logger.Debug("conf.Tenant.prep: Tenant '{}': directory: '{}'", DumpValue(*this), dir);

  // 5. The template the tenant's site files are rendered from: the tenant's own file when it has
  // one, else the built-in one. The file is read only here, so an edit to it waits for the next
  // configuration load.
  if (Error err = InitStartup()) {
    return err;
  }
  std::string tplPath = tplFile;
  Result<bool> hasOwn = CanonizeExists(tplPath);
  if (!hasOwn) {
    logger.Error("conf.Tenant.prep: Received error when checking for tenant template '{}': {}",
                 tplPath,
                 hasOwn.error().Text());
    return hasOwn.error();
  }
  if (*hasOwn) {
    logger.Info("conf.Tenant.prep: Tenant '{}' has custom template.", DumpValue(*this));
    Result<std::string> text = ReadFile(tplPath);
    if (!text) {
      logger.Error("conf.Tenant.prep: Received error when reading tenant template '{}': {}",
                   tplPath,
                   text.error().Text());
      return text.error();
    }
    auto own = tmpl::Template::New("default");
    own.Funcs(StartupState().templateFuncs);
    if (Error err = own.Parse(*text)) {
      logger.Error("conf.Tenant.prep: Received error when parsing tenant template '{}': {}",
                   tplPath,
                   err.Text());
      return err;
    }
    tpl = own;
  } else {
    logger.Debug("conf.Tenant.prep: Tenant '{}' using default template.", name);
    tpl = StartupState().defaultTemplate;
  }

  // 6. Only the three LDAP schemes can be dialled.
  const std::string scheme = ToLower(LDAP->OrigUri->u.Scheme);
  if (scheme != "ldap" && scheme != "ldaps" && scheme != "ldapi") {
    logger.Error("conf.Tenant.prep: Error: Bad/unsupported LDAP URI scheme '{}'.",
                 LDAP->OrigUri->u.Scheme);
    return errs::ErrBadUriScheme;
  }

  // 7. The first endpoint is elected now, so that a directory nobody can reach refuses the
  // configuration instead of every later login.
  if (Error err = LDAP->rotateUri(logger)) {
    logger.Error("conf.Tenant.prep: Received error when performing initial URI rotation/election: "
                 "{}",
                 err.Text());
    return err;
  }

  // 8. Group names match the user's groups without regard to letter case.
  if (LDAP->Groups) {
    std::map<std::string, Permission> lowered;
    for (auto& [group, perm] : *LDAP->Groups) {
      lowered.insert_or_assign(ToLowerUnicode(group), perm);
    }
    LDAP->Groups = std::move(lowered);
  }
  return {};
}

} // namespace ostrel::conf
