/*
 * Parses the raw replies of configured requests and keeps them until the host asks for them. A
 * static initialiser installs the hook, so a reply travels from ComponentHook through
 * DispatchToStoreComponent to one component's OnData, and the CDSInterface methods read from the
 * same registry. CFundamemtalComp shares one current reply with its readers, whereas CBaseListComp
 * gives each queued reply out once and expects it back through FreeMatrix.
 */
#include "StoreComponents.h"

#include "DSInterface.h"
#include "DataServerAsk.h"
#include "FormuDataStore.h"
#include "MatrixResponseData.h"

namespace {

void ComponentHook(const CString&, CDataServerDataBaseAsk* ask, const void* data, unsigned length)
{
    // Components take the length as an int; a value above 2147483647 would reach them as a
    // negative length.
    if (length > static_cast<unsigned>(INT32_MAX)) return;
    DispatchToStoreComponent(data, static_cast<int>(length), ask);
}

// Replies of configured requests reach the components from the first request on.
[[maybe_unused]] const bool g_hookInstalled = (SetDataServerComponentHook(&ComponentHook), true);

}  // namespace

// Dereferences request, so callers must rule out null first, as both OnData methods here do.
std::unique_ptr<CMatrixResponseData> CStoreComponent::ParseReply(const void* data, int length,
                                                                  CDataServerDataBaseAsk* request)
{
    auto reply = std::make_unique<CMatrixResponseData>();
    reply->ParseData(static_cast<const char*>(data), length, request->IsGB2312Switch());
    if (reply->GetMatrixDataSize() == 0) return nullptr;
    return reply;
}

// ---- fundamental ---------------------------------------------------------------------------

void CFundamemtalComp::OnData(const void* data, int length, CDataServerDataBaseAsk* request)
{
    if (!request) return;
    std::shared_ptr<CMatrixResponseData> reply = ParseReply(data, length, request);
    if (!reply) return;  // an empty reply leaves the stored one in place
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The swap leaves the old reply in the local variable, which outlives the lock's scope, so
        // its destruction does not hold up readers. For a first reply, operator[] creates the
        // entry and the swap takes out a null pointer.
        reply.swap(m_replies[request->GetConfigKey()][request->GetAskDataKey()]);
    }
    // The replaced reply goes when its last holder lets it go (here, when nobody holds it).
}

// A true answer can be outdated by the next call, since another thread may clear the reply in
// between; code that needs the data should test what GetMatrix returns.
bool CFundamemtalComp::FindMatrix(const CString& name, const CString& key)
{
    std::shared_ptr<CMatrixResponseData> reply = GetMatrix(name, key);
    return reply && reply->GetMatrixDataSize() > 0;
}

std::shared_ptr<CMatrixResponseData> CFundamemtalComp::GetMatrix(const CString& name, const CString& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto byName = m_replies.find(name);
    if (byName == m_replies.end()) return nullptr;
    auto it = byName->second.find(key);
    return it == byName->second.end() ? nullptr : it->second;
}

void CFundamemtalComp::ClearMatrix(const CString& name, const CString& key)
{
    std::shared_ptr<CMatrixResponseData> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto byName = m_replies.find(name);
        if (byName == m_replies.end()) return;
        auto it = byName->second.find(key);
        if (it == byName->second.end()) return;
        // Gives up only the map's share: a host still holding the pointer from GetMatrix keeps a
        // valid reply.
        gone = std::move(it->second);
        byName->second.erase(it);
    }
}

// ---- baselist ------------------------------------------------------------------------------

CBaseListComp::~CBaseListComp() = default;

void CBaseListComp::OnData(const void* data, int length, CDataServerDataBaseAsk* request)
{
    if (!request) return;
    std::unique_ptr<CMatrixResponseData> reply = ParseReply(data, length, request);
    if (!reply) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_queues[{request->GetConfigKey(), request->GetAskDataKey()}].push_back(std::move(reply));
}

CMatrixResponseData* CBaseListComp::GetTopMatrix(const CString& name, const CString& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_queues.find({name, key});
    if (it == m_queues.end()) return nullptr;
    // A queue found in the map has a front element: OnData creates it together with its first
    // reply, and the erase below removes it once it is empty.
    std::unique_ptr<CMatrixResponseData> reply = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) m_queues.erase(it);
    // Read before the move, which leaves reply null. m_handedOut stays the owner, so the host must
    // return the pointer through FreeMatrix and not delete it.
    CMatrixResponseData* raw = reply.get();
    m_handedOut.emplace(raw, std::move(reply));
    return raw;
}

void CBaseListComp::FreeMatrix(CMatrixResponseData* reply)
{
    // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
    // released first.
    std::unique_ptr<CMatrixResponseData> gone;  // deleted after the lock is released
    std::lock_guard<std::mutex> lock(m_lock);
    // The pointer serves only as a search key, so null or an unknown address is ignored without
    // being dereferenced.
    auto it = m_handedOut.find(reply);
    if (it == m_handedOut.end()) return;
    gone = std::move(it->second);
    m_handedOut.erase(it);
}

// ---- the registry --------------------------------------------------------------------------

TStoreComponents::TStoreComponents() { CreateStoreComponents(*this); }
TStoreComponents::~TStoreComponents() { FreeStoreComponents(*this); }

TStoreComponents& GetStoreComponents()
{
    // Component constructors run inside this initialisation and must not call GetStoreComponents:
    // re-entering it is undefined behaviour.
    static TStoreComponents registry;
    return registry;
}

// Dispatch and FreeStoreComponents walk the vector, while CDSInterface uses the typed pointers. A
// component missing from the vector would get no replies and never be deleted.
void CreateStoreComponents(TStoreComponents& r)
{
    r.fundamental = new CFundamemtalComp(&r);
    r.components.push_back(r.fundamental);
    r.baselist = new CBaseListComp(&r);
    r.components.push_back(r.baselist);
    r.stock = new CStockComp(&r);
    r.components.push_back(r.stock);
}

void FreeStoreComponents(TStoreComponents& r)
{
    for (CStoreComponent* c : r.components) delete c;
    r.components.clear();
    r.fundamental = nullptr;
    r.baselist = nullptr;
    r.stock = nullptr;
}

void DispatchToStoreComponent(const void* data, int length, CDataServerDataBaseAsk* request)
{
    if (!request || request->GetConfigComponentName().IsEmpty()) return;
    for (CStoreComponent* c : GetStoreComponents().components) {
        if (c->GetName() == request->GetConfigComponentName()) {
            c->OnData(data, length, request);
            return;
        }
    }
}

// ---- the host's interface ------------------------------------------------------------------

bool CDSInterface::FindMatrix(const CString& name, const CString& key)
{
    return GetStoreComponents().fundamental->FindMatrix(name, key);
}

std::shared_ptr<CMatrixResponseData> CDSInterface::GetMatrix(const CString& name, const CString& key)
{
    return GetStoreComponents().fundamental->GetMatrix(name, key);
}

void CDSInterface::ClearMatrix(const CString& name, const CString& key)
{
    GetStoreComponents().fundamental->ClearMatrix(name, key);
}

// Each call takes one reply off the queue: with two queued, the third call returns null.
CMatrixResponseData* CDSInterface::GetTopMatrix(const CString& name, const CString& key)
{
    return GetStoreComponents().baselist->GetTopMatrix(name, key);
}

void CDSInterface::FreeMatrix(CMatrixResponseData* reply) { GetStoreComponents().baselist->FreeMatrix(reply); }

std::shared_ptr<const void> CDSInterface::GetFormuData(int type, char market, const CString& code, int period)
{
    return GetStoreComponents().stock->GetFormuData(type, market, code, period);
}

int CDSInterface::GetFormuDataIndex(int type, char market, const CString& code, int period)
{
    return GetStoreComponents().stock->GetFormuDataIndex(type, market, code, period);
}

int CDSInterface::GetBegineDataFromData(char market, const CString& code, const int& date, const int& count,
                                        const CString& name, CString& md5)
{
    return GetStoreComponents().stock->GetBegineDataFromData(market, code, date, count, name, md5);
}
