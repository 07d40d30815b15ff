#include "DataServerManagers.h"

#include <algorithm>
#include <iterator>
#include <mutex>

struct TDataServerManagers {
    std::mutex lock;  // guards the slots
    CDataManagerBase* slots[kDataServerManagerCount] = {};

    ~TDataServerManagers() { ReleaseDataServerManagers(); }
};

TDataServerManagers& GetDataServerManagers()
{
    static TDataServerManagers table;
    return table;
}

void CreateDataServerManagers()
{
    using TNew = CDataManagerBase* (*)();
    static constexpr TNew kNew[kDataServerManagerCount] = {NewSecurityBaseDataManager, NewFinanceDataManager,
                                                           NewLgtDataManager, NewSpecialDataManager,
                                                           NewStockQFDataManager};
    TDataServerManagers& t = GetDataServerManagers();
    for (int slot = 0; slot < kDataServerManagerCount; ++slot) {
        {
            std::lock_guard<std::mutex> lock(t.lock);
            if (t.slots[slot]) continue;
        }
        // Constructed outside the lock: a constructor may read the table.
        CDataManagerBase* created = kNew[slot]();
        if (!created) continue;
        CDataManagerBase* extra = nullptr;
        {
            std::lock_guard<std::mutex> lock(t.lock);
            if (t.slots[slot])
                extra = created;  // filled meanwhile by another caller
            else
                t.slots[slot] = created;
        }
        if (extra) extra->Release();
    }
}

void ReleaseDataServerManagers()
{
    TDataServerManagers& t = GetDataServerManagers();
    CDataManagerBase* taken[kDataServerManagerCount] = {};
    {
        std::lock_guard<std::mutex> lock(t.lock);
        for (int slot = 0; slot < kDataServerManagerCount; ++slot) {
            taken[slot] = t.slots[slot];
            t.slots[slot] = nullptr;
        }
    }
    for (CDataManagerBase* m : taken)
        if (m) m->Release();
}

CDataManagerBase* AcquireDataServerManager(int slot)
{
    if (slot < 0 || slot >= kDataServerManagerCount) return nullptr;
    TDataServerManagers& t = GetDataServerManagers();
    std::lock_guard<std::mutex> lock(t.lock);
    CDataManagerBase* m = t.slots[slot];
    if (m) m->AddReference();
    return m;
}

void ReleaseDataServerManager(CDataManagerBase* manager)
{
    if (!manager) return;
    if (CAskDispatcher::IsFrameworkThread()) {
        manager->Release();
        return;
    }
    TDataServerManagers& t = GetDataServerManagers();
    {
        std::lock_guard<std::mutex> lock(t.lock);
        if (std::find(std::begin(t.slots), std::end(t.slots), manager) != std::end(t.slots)) {
            // The slot's reference outlives this one (the table drops it only
            // after taking the slot under this lock): a plain decrement, no
            // destructor runs here.
            manager->Release();
            return;
        }
    }
    // The table has let go: this may be the last reference.
    CAskDispatcher::Post([manager] { manager->Release(); });
}
