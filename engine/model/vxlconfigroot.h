// What the configuration objects need of the configuration they belong to.
//
// Privileges resolve their grantees and grantors, privileged objects their
// creators, users the jobs that refer to them, and the user and role lists
// rebuild the list of all authorizations, all through the configuration
// root. The configuration (TVXLConfig) implements this interface; every
// configuration and catalog object reaches it through its Root.
#pragma once

namespace vxl {

class TVXLConfigObject;
class TVXLUser;
class TVXLRole;
class TVXLUsers;
class TVXLRoles;
class TVXLAuthorizations;
class TVXLConfigObjects;

class TVXLConfigRoot {
 public:
  virtual ~TVXLConfigRoot() = default;

  // The built-in System user and the Administrators and Public roles; nil
  // while the configuration is still creating them.
  virtual TVXLUser* GetSystemUser() const = 0;
  virtual TVXLRole* GetAdministratorsRole() const = 0;
  virtual TVXLRole* GetPublicRole() const = 0;
  virtual TVXLUsers* GetUsers() const = 0;
  virtual TVXLRoles* GetRoles() const = 0;
  // Every user, then every role (a list that does not own them).
  virtual TVXLAuthorizations* GetAuthorizations() const = 0;
  // Nil when the configuration keeps no jobs.
  virtual TVXLConfigObjects* GetJobs() const = 0;
  // Refills the authorizations list after a change of the users or roles.
  virtual void RebuildAuthorizations() = 0;
};

// Obj's root as a configuration; nil when it has none.
TVXLConfigRoot* GetConfigRoot(const TVXLConfigObject* Obj);

}  // namespace vxl
