// Definition builders of configuration objects: databases, users, roles,
// jobs and stores; and the slot readers every builder shares.
#include "foundation/vxlerror.h"
#include "local/execution/vxllocaleval.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxldatabase.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxljob.h"
#include "model/vxlstore.h"
#include "model/vxluser.h"
#include "sql/vxltoken.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

// Store defaults that a REMOTE definition falls back to for each clause it
// leaves out.
constexpr int32_t DefaultStoreCompression = 6;
constexpr int32_t DefaultStoreTimeout = 180;
constexpr int32_t DefaultStorePingInterval = 60;

// The description slot as text, or the empty text when absent: an ALTER
// without DESCRIPTION clears the description.
void SetDescriptionFrom(TVXLLocalEvaluator& Eval, TVXLConfigObject& Object, TVXLExprToken* Slot) {
  Object.SetDescription(Slot ? Eval.EvaluateAsText(Slot) : std::string());
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot readers

namespace {
// Evaluates the node and hands out the value the node itself holds, so the reference is good only
// as long as that value stays in place; the readers below convert it at once. A node that yields
// no value ends in an error naming the clause instead of a null dereference.
TVXLValue& EvaluatedValue(TVXLLocalEvaluator& Eval, TVXLExprToken* Node) {
  Eval.Evaluate(Node);
  if (!Node->ResultValue) TVXLLocalEvaluator::RaiseNotAvailable("value of the clause " + Node->Text);
  return *Node->ResultValue;
}
}  // namespace

std::string TVXLLocalEvaluator::EvaluateAsText(TVXLExprToken* Node) { return EvaluatedValue(*this, Node).GetAsString(); }

// As with the other readers, Node must not be null: it is dereferenced without a test. Builders
// therefore check the slot first and choose their own default for an absent clause.
int32_t TVXLLocalEvaluator::EvaluateAsInteger(TVXLExprToken* Node) {
  return EvaluatedValue(*this, Node).GetAsInteger();
}

int64_t TVXLLocalEvaluator::EvaluateAsDecimal(TVXLExprToken* Node) {
  return EvaluatedValue(*this, Node).GetAsDecimal();
}

bool TVXLLocalEvaluator::EvaluateAsBoolean(TVXLExprToken* Node) { return EvaluatedValue(*this, Node).GetAsBoolean(); }

int32_t TVXLLocalEvaluator::EvaluateAsDate(TVXLExprToken* Node) { return EvaluatedValue(*this, Node).GetAsDate(); }

int32_t TVXLLocalEvaluator::EvaluateAsTime(TVXLExprToken* Node) { return EvaluatedValue(*this, Node).GetAsTime(); }

// Reaches the session through the current local database, so builders that need the configuration
// or session settings can run only while one is current.
TVXLLocalSessionManager& TVXLLocalEvaluator::DefinitionSession() {
  TVXLLocalDatabaseManager* DB = CurrentLocalDatabase(Context_);
  if (!DB) RaiseNotAvailable("definition of an object");
  return DB->GetSession();
}

// ---------------------------------------------------------------------------
// Databases, users, roles

void TVXLLocalEvaluator::DefineDatabase(TVXLDatabaseContainer& Database, TVXLExprToken* Node) {
  // The presence of a path decides between a database on disk and one in memory. Both properties
  // are written in either branch, so redefining an object leaves no path behind on an in-memory
  // database.
  if (TVXLExprToken* Path = Node->Arg(1)) {
    Database.SetInMemory(false);
    Database.SetPath(EvaluateAsText(Path));
  } else {
    Database.SetInMemory(true);
    Database.SetPath(std::string());
  }
  // The clause is a bare flag: its node being there is enough, and it is not evaluated.
  Database.SetEncryptedCatalog(Node->Arg(2) != nullptr);
  SetDescriptionFrom(*this, Database, Node->Arg(3));
}

void TVXLLocalEvaluator::DefineUser(TVXLUser& User, TVXLExprToken* Node) {
  // An absent password is an empty one: SetPassword refuses it.
  User.SetPassword(Node->Arg(1) ? EvaluateAsText(Node->Arg(1)) : std::string());
  SetDescriptionFrom(*this, User, Node->Arg(2));
}

void TVXLLocalEvaluator::DefineRole(TVXLRole& Role, TVXLExprToken* Node) {
  SetDescriptionFrom(*this, Role, Node->Arg(1));
}

// ---------------------------------------------------------------------------
// Jobs

void TVXLLocalEvaluator::DefineJob(TVXLJob& Job, TVXLExprToken* Node) {
  // Fetched before the job is touched, so a missing current database fails with the job unchanged.
  TVXLConfig& Config = DefinitionSession().Configuration();
  Job.Body().SetText(Node->Text);
  // The compiled body is needed only while the definition is built. The guard below releases it at
  // the end of the method, also when a later clause fails to evaluate.
  Job.Body().Reprepare();
  struct TUncompile {
    TVXLJob& Job;
    ~TUncompile() { Job.Uncompile(); }
  } Guard{Job};

  TVXLExprToken* RunAs = Node->Arg(1);
  Job.SetRunAsUser(Config.GetUsers()->FindUser(RunAs ? RunAs->Name : std::string(), true));
  Job.SetInterval(0);
  // An absent start or end date is stored as 0, as are the absent times further down.
  Job.SetStartDate(Node->Arg(2) ? EvaluateAsDate(Node->Arg(2)) : 0);
  Job.SetEndDate(Node->Arg(3) ? EvaluateAsDate(Node->Arg(3)) : 0);

  // The weekdays, day number and week ordinal are emptied first because the switch below writes
  // only what its schedule type uses. Otherwise a job changed from weekly to daily would keep its
  // old weekdays.
  for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDay(Day, false);
  Job.SetDayNumber(0);
  Job.SetWeekDay(0);
  Job.SetWeekOrdinal(woNone);

  auto SetDays = [&](TVXLExprToken* Days) {
    // Days count from 1 but slots from 0: a node in slot 2 switches on day 3. All seven are
    // written each time, and a missing list switches them all off.
    for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDay(Day, Days && Days->Arg(Day - 1) != nullptr);
  };
  const TVXLExprToken* Schedule = Node->Arg(4);
  // The type is carried in the schedule node itself; without a schedule clause the job runs once.
  const TVXLJobType Type = Schedule ? Schedule->Aux() : jtOnce;
  Job.SetScheduleType(Type);
  switch (Type) {
    case jtWeekly:
      SetDays(Node->Arg(6));
      break;
    case jtMonthly: {
      // A monthly job is given either by day number or by an ordinal with a weekday. The day
      // number wins if it is present, and the weekday hangs below the ordinal node as its first
      // child.
      if (TVXLExprToken* DayNumber = Node->Arg(7)) {
        Job.SetDayNumber(EvaluateAsInteger(DayNumber));
      } else if (TVXLExprToken* Ordinal = Node->Arg(8)) {
        Job.SetWeekOrdinal(EvaluateAsInteger(Ordinal));
        if (Ordinal->Arg(0)) Job.SetWeekDay(EvaluateAsInteger(Ordinal->Arg(0)));
      }
      TVXLExprToken* Months = Node->Arg(9);
      // Slots 0 to 11 stand for months 1 to 12, so nodes in slots 0 and 6 select months 1 and 7.
      // Without a month list every month is off.
      for (int32_t Month = 1; Month <= 12; ++Month) Job.SetMonth(Month, Months && Months->Arg(Month - 1) != nullptr);
      break;
    }
    case jtEveryXDays:
    case jtEveryXHours:
      // If the slot is empty, the interval stays at the 0 set above.
      if (Node->Arg(5)) Job.SetInterval(EvaluateAsInteger(Node->Arg(5)));
      break;
    case jtEveryXWeeks:
      if (Node->Arg(5)) Job.SetInterval(EvaluateAsInteger(Node->Arg(5)));
      SetDays(Node->Arg(6));
      break;
    default:  // once, daily, hourly
      break;
  }
  Job.SetStartTime(Node->Arg(10) ? EvaluateAsTime(Node->Arg(10)) : 0);
  Job.SetEndTime(Node->Arg(11) ? EvaluateAsTime(Node->Arg(11)) : 0);
  Job.SetCategory(Node->Arg(12) ? EvaluateAsText(Node->Arg(12)) : std::string());
  SetDescriptionFrom(*this, Job, Node->Arg(13));
}

// ---------------------------------------------------------------------------
// Stores

void TVXLLocalEvaluator::DefineStore(TVXLStore& Store, TVXLExprToken* Node) {
  // A path makes the store local, and its absence makes it remote. Only the description in slot 14
  // is read for both kinds.
  if (TVXLExprToken* Path = Node->Arg(1)) {
    // A local store keeps its remote settings as they were.
    Store.SetStoreType(srLocal);
    Store.SetPathOption(false);
    Store.SetPath(EvaluateAsText(Path));
  } else {
    Store.SetStoreType(srRemote);
    // Address and host exclude each other, so setting one clears the other. If neither is given,
    // both stay as they were; port and service below follow the same scheme, with 0 as the cleared
    // port.
    if (Node->Arg(2)) {
      Store.SetAddress(EvaluateAsText(Node->Arg(2)));
      Store.SetHost(std::string());
    } else if (Node->Arg(3)) {
      Store.SetHost(EvaluateAsText(Node->Arg(3)));
      Store.SetAddress(std::string());
    }
    if (Node->Arg(4)) {
      Store.SetPort(EvaluateAsInteger(Node->Arg(4)));
      Store.SetService(std::string());
    } else if (Node->Arg(5)) {
      Store.SetService(EvaluateAsText(Node->Arg(5)));
      Store.SetPort(0);
    }
    Store.SetSignature(Node->Arg(9) ? EvaluateAsText(Node->Arg(9)) : std::string());
    // The password clause also switches encryption on; there is no separate flag for it.
    if (Node->Arg(10)) {
      Store.SetEncrypted(true);
      Store.SetEncryptionPassword(EvaluateAsText(Node->Arg(10)));
    } else {
      Store.SetEncrypted(false);
      // Even with encryption off the password is overwritten, here with the one from the session
      // settings, so an earlier password of the store's own does not linger.
      Store.SetEncryptionPassword(DefinitionSession().Settings().GetEncryptionPassword());
    }
    Store.SetCompression(Node->Arg(11) ? EvaluateAsInteger(Node->Arg(11)) : DefaultStoreCompression);
    Store.SetTimeout(Node->Arg(12) ? EvaluateAsInteger(Node->Arg(12)) : DefaultStoreTimeout);
    // The interval clause both turns pinging on and gives its interval. Without it pinging is off,
    // yet the interval is still set to the default of 60.
    if (Node->Arg(13)) {
      Store.SetPing(true);
      Store.SetPingInterval(EvaluateAsInteger(Node->Arg(13)));
    } else {
      Store.SetPing(false);
      Store.SetPingInterval(DefaultStorePingInterval);
    }
    // The user and the remote store are identifiers, so their names are taken straight from the
    // tokens; the password is an expression and has to be evaluated.
    Store.SetUserName(Node->Arg(6) ? Node->Arg(6)->Name : std::string());
    Store.SetPassword(Node->Arg(7) ? EvaluateAsText(Node->Arg(7)) : std::string());
    Store.SetRemoteStore(Node->Arg(8) ? Node->Arg(8)->Name : std::string());
  }
  SetDescriptionFrom(*this, Store, Node->Arg(14));
}

}  // namespace vxl
