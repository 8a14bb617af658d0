// The lists in which a database manager keeps the cursors, statements,
// procedures and scripts it handed out.
//
// Each object registers itself with the list of the database manager that
// created it (Add) and unregisters when its user frees it (Remove). Whatever
// is still registered when the database closes is freed by the list
// (FreeAll), each object exactly once.
//
// A list grows in fixed steps and never shrinks, so that opening and
// closing objects in a loop does not reallocate. The lists are used only by
// the thread that holds the session (its request lock); nothing here is
// synchronised.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/vxlcommon.h"
#include "model/vxlcursor.h"
#include "model/vxlprocmgr.h"
#include "model/vxlscriptmgr.h"
#include "model/vxlstmtmgr.h"

namespace vxl {

// An owning list of the signed objects of one kind, in registration order.
class TVXLDatabaseObjectsManager {
 public:
  TVXLDatabaseObjectsManager(const TVXLDatabaseObjectsManager&) = delete;
  TVXLDatabaseObjectsManager& operator=(const TVXLDatabaseObjectsManager&) = delete;
  // FreeAll.
  virtual ~TVXLDatabaseObjectsManager();

  int32_t GetInitialCapacity() const { return InitialCapacity_; }
  int32_t GetCapacityIncrement() const { return CapacityIncrement_; }

  // True while FreeAll frees the objects.
  bool Freeing() const { return Freeing_; }
  int32_t Count() const { return Count_; }
  // Allocated slots: a multiple of the growth step, never smaller than before.
  int32_t Capacity() const { return static_cast<int32_t>(Items_.size()); }
  // The object at Index, 0 <= Index < Count (std::out_of_range otherwise).
  TVXLSignedObject* Item(int32_t Index) const;
  // Obj is registered here.
  bool Contains(const TVXLSignedObject* Obj) const { return IndexOf(Obj) >= 0; }

  // N rounded up to a multiple of the growth step; the slots grow to it when
  // it exceeds Capacity. A smaller value changes nothing.
  void SetCapacity(int32_t N);
  // Registers Obj in the last place; the list owns it from now on. Nil or an
  // object already registered changes nothing (answers False), so that no
  // object is ever freed twice.
  bool Add(TVXLSignedObject* Obj);
  // Unregisters the first entry holding Obj (the later ones move down) and
  // gives up its ownership; False when Obj is not registered. The object
  // FreeAll is freeing has already left the list, so its own destructor's
  // Remove answers False.
  bool Remove(const TVXLSignedObject* Obj);
  // Frees the objects from the last to the first, each taken out of the list
  // before its destructor runs; an object that a destructor frees or
  // registers meanwhile is handled as well. Ends with Count 0; the slots are
  // kept.
  void FreeAll();

 protected:
  TVXLDatabaseObjectsManager(int32_t InitialCapacity, int32_t CapacityIncrement);

 private:
  int32_t IndexOf(const TVXLSignedObject* Obj) const;

  const int32_t InitialCapacity_;
  const int32_t CapacityIncrement_;
  bool Freeing_ = false;
  int32_t Count_ = 0;
  std::vector<TVXLSignedObject*> Items_;
};

// The list of one kind of object, with typed access.
template <typename T>
class TVXLDatabaseObjectsList : public TVXLDatabaseObjectsManager {
 public:
  T* Item(int32_t Index) const { return static_cast<T*>(TVXLDatabaseObjectsManager::Item(Index)); }
  bool Add(T* Obj) { return TVXLDatabaseObjectsManager::Add(Obj); }
  bool Remove(const T* Obj) { return TVXLDatabaseObjectsManager::Remove(Obj); }
  bool Contains(const T* Obj) const { return TVXLDatabaseObjectsManager::Contains(Obj); }

 protected:
  using TVXLDatabaseObjectsManager::TVXLDatabaseObjectsManager;
};

class TVXLCursorsManager : public TVXLDatabaseObjectsList<TVXLCursor> {
 public:
  static constexpr int32_t InitialCapacity = 32;
  static constexpr int32_t CapacityIncrement = 16;
  TVXLCursorsManager() : TVXLDatabaseObjectsList(InitialCapacity, CapacityIncrement) {}
};

class TVXLStatementsManager : public TVXLDatabaseObjectsList<TVXLStatementManager> {
 public:
  static constexpr int32_t InitialCapacity = 16;
  static constexpr int32_t CapacityIncrement = 8;
  TVXLStatementsManager() : TVXLDatabaseObjectsList(InitialCapacity, CapacityIncrement) {}
};

class TVXLProceduresManager : public TVXLDatabaseObjectsList<TVXLProcedureManager> {
 public:
  static constexpr int32_t InitialCapacity = 8;
  static constexpr int32_t CapacityIncrement = 4;
  TVXLProceduresManager() : TVXLDatabaseObjectsList(InitialCapacity, CapacityIncrement) {}
};

class TVXLScriptsManager : public TVXLDatabaseObjectsList<TVXLScriptManager> {
 public:
  static constexpr int32_t InitialCapacity = 8;
  static constexpr int32_t CapacityIncrement = 4;
  TVXLScriptsManager() : TVXLDatabaseObjectsList(InitialCapacity, CapacityIncrement) {}
};

}  // namespace vxl
