// The process-wide table of the five data-server data managers.
//
//   slot 0  security master                 (CSecurityBaseDataManager)
//   slot 1  finance data                    (CFinanceDataManager)
//   slot 2  northbound/southbound holdings  (CLgtDataManager)
//   slot 3  shareholder holding changes     (CSpecialDataManager)
//   slot 4  house margin and collateral     (CStockQFDataManager)
//
// Each slot holds one reference of its manager (the reference of its
// creation) until ReleaseDataServerManagers (FreeDataServerData, process exit).
//
// Threads. The host creates and releases the managers on its own thread while
// the host's readers (the stock facade's house-list and finance getters) and
// the data-client callback thread may read a slot: the slots are guarded by a
// short lock, and AcquireDataServerManager hands out a reference of its own,
// so a manager released from the table stays alive until its last reader
// lets go. Nothing is called out while the lock is held.
//
// Where the last reference goes. Destroying a manager waits for the framework
// thread (its requester registrations are forgotten there), and the framework
// thread may itself be waiting for the data-client callback thread (a logout
// waits for a running callback). So ReleaseDataServerManager off the framework
// thread drops the reference at once only while the manager is still in its
// slot (then it is never the last); once the table has let go of the manager,
// the reader's reference, which may be the last, is dropped on the framework
// thread (queued there, without waiting).
#pragma once

#include "vekdatabase/vekdatabase.h"

inline constexpr int kDataServerManagerCount = 5;
enum EDataServerManagerSlot : int {
    eSecurityBaseDataSlot = 0,
    eFinanceDataSlot = 1,
    eLgtDataSlot = 2,
    eSpecialDataSlot = 3,
    eStockQFDataSlot = 4,
};

// The constructor of each slot's manager, defined beside the manager (a null
// result leaves the slot empty).
CDataManagerBase* NewSecurityBaseDataManager();
CDataManagerBase* NewFinanceDataManager();
CDataManagerBase* NewLgtDataManager();
CDataManagerBase* NewSpecialDataManager();
CDataManagerBase* NewStockQFDataManager();

struct TDataServerManagers;
// The table, built on first use with every slot empty.
TDataServerManagers& GetDataServerManagers();
// Creates the manager of every empty slot, in slot order.
void CreateDataServerManagers();
// Releases the manager of every slot that holds one and empties the slot.
void ReleaseDataServerManagers();

// The manager of the slot with a reference added for the caller (null when
// the slot is empty or out of range). Pair with ReleaseDataServerManager.
CDataManagerBase* AcquireDataServerManager(int slot);
// Drops the caller's reference (null: nothing): at once on the framework
// thread or while the manager is in its slot, otherwise on the framework
// thread's turn (see above).
void ReleaseDataServerManager(CDataManagerBase* manager);

// A held reference of a slot's manager, cast to its class (null when the slot
// is empty). Usage: TDataServerManagerRef<CStockQFDataManager> m(eStockQFDataSlot);
template <typename T>
class TDataServerManagerRef {
public:
    explicit TDataServerManagerRef(int slot) : m_p(AcquireDataServerManager(slot)) {}
    ~TDataServerManagerRef() { ReleaseDataServerManager(m_p); }
    TDataServerManagerRef(const TDataServerManagerRef&) = delete;
    TDataServerManagerRef& operator=(const TDataServerManagerRef&) = delete;
    T* get() const { return static_cast<T*>(m_p); }
    T* operator->() const { return get(); }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CDataManagerBase* m_p;
};

// Calls fn(slot, manager) for each manager present, in slot order, each held
// by a reference of the caller's for the call (the lock is not held during it).
template <typename Fn>
void ForEachDataServerManager(Fn&& fn)
{
    for (int slot = 0; slot < kDataServerManagerCount; ++slot) {
        if (CDataManagerBase* m = AcquireDataServerManager(slot)) {
            fn(slot, m);
            ReleaseDataServerManager(m);
        }
    }
}
