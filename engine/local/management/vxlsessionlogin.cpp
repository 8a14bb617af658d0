// Login, logout, the current user and the checks of a local session.
#include "foundation/vxlerror.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlprivilege.h"
#include "model/vxluser.h"

namespace vxl {

// Returns at once when a user is already current, without looking at the credentials passed in.
// Otherwise it loops over credentials, first those of the caller and then those from DoLogin,
// until one pair matches or a limit raises.
void TVXLLocalSessionManager::Login(const std::string& UserName, const std::string& Password) {
  if (CurrentUser_) return;
  try {
    // The bracket stays open from the lookup until the user's shared lock is held, so another
    // session cannot change the configuration between finding the user and locking it.
    ConfigManager_->BeginRead();
    try {
      // Both parts must be given to skip the first DoLogin. A name with an empty password still
      // goes to DoLogin, with that name already filled in.
      bool HaveCredentials = !UserName.empty() && !Password.empty();
      std::string Name = UserName;
      std::string Secret = Password;
      bool Continue = true;
      int32_t Attempts = 0;
      TVXLUser* Found = nullptr;
      while (!Found) {
        // A false result is tested before Continue, so it ends the login as incorrect even if
        // Continue was cleared too. Continue counts only when credentials came back.
        if (!HaveCredentials) HaveCredentials = DoLogin(Name, Secret, Continue);
        if (!HaveCredentials) RaiseLoginFailed(LoginIncorrectReason);
        if (!Continue) RaiseLoginFailed(LoginAbortedReason);
        auto* User = static_cast<TVXLUser*>(Configuration_->GetUsers()->FindByName(Name, false));
        // An unknown name and a wrong password take the same path from here, so the final error
        // does not tell them apart.
        if (User && User->CheckPassword(Secret)) {
          Found = User;
          break;
        }
        // Wiping the refused pair makes the next round ask DoLogin again instead of testing the
        // same values.
        Name.clear();
        Secret.clear();
        HaveCredentials = false;
        // The caller's own pair counts as an attempt. With a limit of 3, a wrong pair from the
        // caller and two wrong answers from DoLogin raise on the third refusal, with no further
        // question asked.
        if (++Attempts >= MaxLoginAttempts) RaiseLoginFailed(LoginAttemptsReason);
      }
      // The user becomes current only once its shared lock is held: a
      // refused lock leaves the session logged out.
      ConfigLockManager_->Lock(*Found, ltShared);
      CurrentUser_ = Found;
      std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
      LoginName_ = Found->Name();
    } catch (...) {
      ConfigManager_->EndRead();
      throw;
    }
    ConfigManager_->EndRead();
  } catch (const std::exception& E) {
    LogException(E, rcLoginToSession);
    throw;
  }
  // A log that cannot be written does not undo the login.
  try {
    LogEvent(lcInformation, rcLoginToSession, 0, std::string());
  } catch (...) {
  }
}

void TVXLLocalSessionManager::Logout() {
  if (!CurrentUser_) return;
  TVXLUser* User = CurrentUser_;
  try {
    // The lock goes first, while User still names the object that Login locked.
    ConfigLockManager_->Unlock(*User, ltShared);
  } catch (const std::exception& E) {
    // The session logs out whatever the lock file says.
    CurrentUser_ = nullptr;
    {
      std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
      LoginName_.clear();
    }
    LogException(E, rcLogoutFromSession);
    throw;
  }
  try {
    // Logged while CurrentUser_ is still set, because PrepareLogEvent takes the user name from it;
    // clearing first would leave the event without a name.
    LogEvent(lcInformation, rcLogoutFromSession, 0, std::string());
  } catch (...) {
    // A log that cannot be written does not keep the user logged in.
  }
  CurrentUser_ = nullptr;
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  LoginName_.clear();
}

// Gives the user at the bottom of the stack, the one who was current before the first push. If ann
// is current and the system user is pushed over her, this still answers ann, while the privilege
// checks go by the system user.
std::string TVXLLocalSessionManager::GetCurrentUserName() {
  const TVXLUser* User = UserStackCount_ == 0 ? CurrentUser_ : UserStack_[0];
  return User ? User->Name() : std::string();
}

void TVXLLocalSessionManager::PushCurrentUser() {
  ++UserStackCount_;
  // The vector only grows; UserStackCount_ is the real depth, and slots at or above it are
  // leftovers that must not be read.
  if (static_cast<int32_t>(UserStack_.size()) < UserStackCount_) UserStack_.resize(size_t(UserStackCount_));
  UserStack_[size_t(UserStackCount_ - 1)] = CurrentUser_;
}

void TVXLLocalSessionManager::PopCurrentUser() {
  // A pop without a matching push leaves the current user as it is.
  if (UserStackCount_ <= 0) return;
  CurrentUser_ = UserStack_[size_t(UserStackCount_ - 1)];
  --UserStackCount_;
}

void TVXLLocalSessionManager::PushCurrentUser(TVXLUser* User) {
  PushCurrentUser();
  CurrentUser_ = User;
}

// Falls back to the system user when nobody is logged in, so the result cannot serve as a test for
// a login.
TVXLUser* TVXLLocalSessionManager::GetCurrentUser() const {
  return CurrentUser_ ? CurrentUser_ : GetSystemUser();
}

// Gives the user saved by the latest push, not the first. After ann, then system, then bob, the
// stack holds ann and system: this returns system, while GetCurrentUserName returns ann.
TVXLUser* TVXLLocalSessionManager::GetPushedUser() const {
  return UserStackCount_ > 0 ? UserStack_[size_t(UserStackCount_ - 1)] : nullptr;
}

// A null User stands for the current one; with nobody logged in the answer is false. The same
// holds for IsAdministrator.
bool TVXLLocalSessionManager::IsSystemUser(const TVXLUser* User) const {
  if (!User) User = CurrentUser_;
  return User && Configuration_ && User == Configuration_->GetSystemUser();
}

bool TVXLLocalSessionManager::IsAdministrator(const TVXLUser* User) const {
  if (!User) User = CurrentUser_;
  return User && Configuration_ && Configuration_->IsAdministrator(User);
}

void TVXLLocalSessionManager::CheckLoggedIn(const std::string& OperationText) {
  if (!IsLoggedIn()) RaiseNotLoggedIn(OperationText);
}

void TVXLLocalSessionManager::CheckAdministrator(const std::string& OperationText) {
  // Without a configuration this check refuses, whereas CheckConfigNotReadOnly lets the operation
  // pass in that case.
  if (!Configuration_ || !Configuration_->IsAdministrator(CurrentUser_)) RaiseAdministratorRequired(OperationText);
}

void TVXLLocalSessionManager::CheckConfigNotReadOnly(const std::string& OperationText) {
  if (Configuration_ && Configuration_->ReadOnly()) RaiseConfigReadOnly(OperationText);
}

bool TVXLLocalSessionManager::CheckPrivilege(TVXLPrivilegedConfigObject& Object, int32_t Privilege,
                                             const std::string& OperationText) {
  // The result is never false: a missing privilege raises instead.
  if (!Object.HasPrivilege(CurrentUser_, Privilege)) RaiseNoPrivilege(OperationText);
  return true;
}

void TVXLLocalSessionManager::RaiseLoginFailed(const std::string& Reason) {
  RaiseVXLError(LoginFailedErrorCode, "Login failed (%s)", {Reason});
}

void TVXLLocalSessionManager::RaiseNotLoggedIn(const std::string& OperationText) {
  RaiseVXLError(NotLoggedInErrorCode, "A user must be logged in in order to perform this operation (%s)",
                {OperationText});
}

void TVXLLocalSessionManager::RaiseAdministratorRequired(const std::string& OperationText) {
  RaiseVXLError(AdministratorRequiredErrorCode,
                "Administrator privileges are required to perform this operation (%s)", {OperationText});
}

void TVXLLocalSessionManager::RaiseConfigReadOnly(const std::string& OperationText) {
  RaiseVXLError(403, "The %s %s is read-only and this operation cannot be performed (%s)",
                {Configuration_->GetObjectTypeName(), Configuration_->Name(), OperationText});
}

void TVXLLocalSessionManager::RaiseNoPrivilege(const std::string& OperationText) {
  RaiseVXLError(NoPrivilegeErrorCode,
                "The current user does not have the proper privileges to perform this operation (%s)",
                {OperationText});
}

TVXLSystemUserScope::TVXLSystemUserScope(TVXLLocalSessionManager& Session) : Session_(Session) {
  // The push must come first, since it saves the user that the next line replaces.
  Session_.PushCurrentUser();
  Session_.SetCurrentUser(Session_.Configuration().GetSystemUser());
}

}  // namespace vxl
