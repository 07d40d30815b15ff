// What the holding-changes manager and the reference refresher need from the
// security master and from the class store, behind two small interfaces, so
// that a test can stand a recording fake in for them; the default ones go to
// the data-server manager table (slot 0) and the root's class manager.
#pragma once

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "ClassManager.h"

// The security master as the holding-changes manager uses it.
class IRefSecurityMaster {
public:
    virtual ~IRefSecurityMaster() = default;
    // True once the security master holds its table.
    virtual bool IsLoaded() const = 0;
    // The key of a data-server security id; false when the id is unknown.
    virtual bool FindBySecuid(const CString& secuid, CStockBase& out) const = 0;
};
// The process's security master (slot 0 of the data-server manager table).
IRefSecurityMaster& DefaultRefSecurityMaster();

// The class store as the refresher drives it.
class IRefClassStore {
public:
    virtual ~IRefClassStore() = default;
    virtual void ReloadReferenceType(ERefTypeId id, const CString& className) = 0;
    virtual bool LoadVoteInfoFile(const CString& path) = 0;
};
// The root's class manager (created on first use).
IRefClassStore& DefaultRefClassStore();
