// What the reference-data managers (holding changes, house lists, reference
// requests and the refresher) need from the rest of the data-server side and
// from the class store, in one place:
//
//   - exchange codes and trading symbols ("600000.SSE") of the data server;
//   - the security master's lookup of a data-server security id;
//   - the class store's reloads of reference data.
//
// The security master and the class store are reached through small
// interfaces, so that a test can stand a recording fake in for them; the
// default ones go to the data-server manager table and the root's class
// manager.
#pragma once

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "ClassManager.h"

namespace RefLinks {

// The market id of a data-server exchange code (ASCII case ignored; 127 for
// anything unknown, "NONE" too).
char ExchangeCodeToMarketID(const char* code);
// "code.exchange" to a key: the text before the first '.' is the code, the
// next token the exchange code (none when the code is empty). A code that does
// not fit the key gives the empty key.
void SymbolToStockBase(const CString& symbol, CStockBase& out);
// The key as "code.exchange".
CString StockBaseToSymbol(const CStockBase& stock);

}  // namespace RefLinks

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
