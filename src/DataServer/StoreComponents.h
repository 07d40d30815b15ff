// The store components: where configured data-server requests that name a
// component ("ComponentName") leave their parsed replies for the host
// (CDSInterface, DSInterface.h).
//
// TStoreComponents (process-wide, built on first use, destroyed at process
// exit) holds the three components in this order: "fundamental", "baselist",
// "stock". A request's reply reaches the first whose name equals the request's
// component name (DispatchToStoreComponent, installed as the requests'
// component hook); no match drops it.
//
// Every component guards its maps with a lock of its own, parses a reply
// before it takes the lock and frees what it replaced after releasing it.
// Nothing is called out while a lock is held.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "MatrixResponseData.h"
#include "mfc/mfc.h"

class CDataServerDataBaseAsk;
class CStockComp;
struct TStoreComponents;

class CStoreComponent {
public:
    CStoreComponent(TStoreComponents* registry, const char* name) : m_pRegistry(registry), m_strName(name) {}
    virtual ~CStoreComponent() = default;
    CStoreComponent(const CStoreComponent&) = delete;
    CStoreComponent& operator=(const CStoreComponent&) = delete;

    virtual void OnData(const void* data, int length, CDataServerDataBaseAsk* request) = 0;
    const CString& GetName() const { return m_strName; }

protected:
    // The reply parsed with the request's GB2312 switch; null when it holds no result set.
    static std::unique_ptr<CMatrixResponseData> ParseReply(const void* data, int length,
                                                           CDataServerDataBaseAsk* request);

    TStoreComponents* m_pRegistry;
    CString m_strName;
};

// "fundamental": the newest reply per request name (config key) and ask data key.
class CFundamemtalComp : public CStoreComponent {
public:
    explicit CFundamemtalComp(TStoreComponents* registry) : CStoreComponent(registry, "fundamental") {}
    void OnData(const void* data, int length, CDataServerDataBaseAsk* request) override;

    bool FindMatrix(const CString& name, const CString& key);
    std::shared_ptr<CMatrixResponseData> GetMatrix(const CString& name, const CString& key);
    void ClearMatrix(const CString& name, const CString& key);

private:
    std::mutex m_lock;
    std::map<CString, std::map<CString, std::shared_ptr<CMatrixResponseData>>> m_replies;
};

// "baselist": every reply queued per (request name, ask data key), oldest first.
// The two texts stay apart in the key: ("AB", "C") and ("A", "BC") are two queues.
class CBaseListComp : public CStoreComponent {
public:
    explicit CBaseListComp(TStoreComponents* registry) : CStoreComponent(registry, "baselist") {}
    ~CBaseListComp() override;  // deletes every queued and every handed-out reply
    void OnData(const void* data, int length, CDataServerDataBaseAsk* request) override;

    CMatrixResponseData* GetTopMatrix(const CString& name, const CString& key);
    void FreeMatrix(CMatrixResponseData* reply);

private:
    // (request name, ask data key), compared text by text. (A std::pair of CStrings would compare
    // through the texts' pointers: CString converts to const char*, and pair orders by <=>.)
    struct TQueueKey {
        CString name;
        CString key;
        friend bool operator<(const TQueueKey& a, const TQueueKey& b)
        {
            return a.name != b.name ? a.name < b.name : a.key < b.key;
        }
    };
    std::mutex m_lock;
    std::map<TQueueKey, std::deque<std::unique_ptr<CMatrixResponseData>>> m_queues;
    std::map<CMatrixResponseData*, std::unique_ptr<CMatrixResponseData>> m_handedOut;
};

struct TStoreComponents {
    TStoreComponents();   // CreateStoreComponents
    ~TStoreComponents();  // FreeStoreComponents
    TStoreComponents(const TStoreComponents&) = delete;
    TStoreComponents& operator=(const TStoreComponents&) = delete;

    CFundamemtalComp* fundamental = nullptr;
    CBaseListComp* baselist = nullptr;
    CStockComp* stock = nullptr;
    std::vector<CStoreComponent*> components;  // the three, in that order
};

// The process-wide components, built on first use.
TStoreComponents& GetStoreComponents();
// Constructs the three components into the registry, in order.
void CreateStoreComponents(TStoreComponents& registry);
// Deletes every component of the registry.
void FreeStoreComponents(TStoreComponents& registry);
// Hands a reply to the component named by the request's component name.
void DispatchToStoreComponent(const void* data, int length, CDataServerDataBaseAsk* request);
