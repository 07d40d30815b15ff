/*
 * Forwards the two reference-data interfaces to the process's own objects: security lookups go to
 * the data-server free functions and class-store calls to the class manager, each through one
 * static adapter that holds no state.
 */
#include "RefDataLinks.h"

#include "QuoteDataManager.h"
#include "SecurityBaseData.h"

namespace {

class CSecurityMasterLink : public IRefSecurityMaster {
public:
    bool IsLoaded() const override { return DataServerIsSecurityBaseDataInit(); }
    bool FindBySecuid(const CString& secuid, CStockBase& out) const override
    {
        CSecurityBaseData record;
        if (!DataServerGetSecurityBaseData(secuid, record))
            return false;
        // Keeps just the key part of the record; an unknown id leaves out as it was.
        out = record;
        return true;
    }
};

class CClassStoreLink : public IRefClassStore {
public:
    void ReloadReferenceType(ERefTypeId id, const CString& className) override
    {
        // Without a class manager the reload is dropped silently, whereas LoadVoteInfoFile answers
        // false.
        if (CClassManager* classes = CQuoteDataManager::GetClassManager())
            classes->ReloadReferenceType(id, className);
    }
    bool LoadVoteInfoFile(const CString& path) override
    {
        CClassManager* classes = CQuoteDataManager::GetClassManager();
        return classes != nullptr && classes->LoadVoteInfoFile(path);
    }
};

}  // namespace

IRefSecurityMaster& DefaultRefSecurityMaster()
{
    static CSecurityMasterLink link;
    return link;
}

IRefClassStore& DefaultRefClassStore()
{
    static CClassStoreLink link;
    return link;
}
