// The small records of the request framework: security keys and sets, index lists, request bytes,
// the quote request base and the connect records.
#include <cstring>
#include <new>

#include "vekdatabase/vekdatabase.h"

// ---------------------------------------------------------------------------------------------
// CStockBase
// ---------------------------------------------------------------------------------------------
bool CStockBase::SetStock(char market, const char* code) {
    if (code == nullptr) code = "";
    // The scan stops after 11 bytes, so an overlong or unterminated code is never read further.
    // Ten characters give 10 and pass; eleven or more give 11 and are refused.
    const size_t length = strnlen(code, kCodeField);
    if (length > static_cast<size_t>(kMaxCodeLength)) {
        // A refused code also wipes the key held before: the object ends as market 127 with an
        // empty code, not with its old value.
        Clear();
        return false;
    }
    m_cMarket = market;
    // Clearing all 11 bytes first supplies the terminating NUL and removes the tail of a longer
    // earlier code. StockBaseCompare looks at the whole field, so leftover bytes would make equal
    // codes differ.
    std::memset(m_szCode, 0, sizeof(m_szCode));
    std::memcpy(m_szCode, code, length);
    return true;
}

void CStockBase::Clear() {
    m_cMarket = kNoMarket;
    std::memset(m_szCode, 0, sizeof(m_szCode));
}

int CStockBase::StockBaseCompare(const CStockBase& a, const CStockBase& b) {
    // The cast makes the order independent of whether char is signed: byte 0x80 counts as 128 and
    // sorts after 127, not as -128 before 0.
    const unsigned char ma = static_cast<unsigned char>(a.m_cMarket);
    const unsigned char mb = static_cast<unsigned char>(b.m_cMarket);
    if (ma != mb) return ma < mb ? -1 : 1;
    // The fields are zero-filled after the code, so comparing whole fields orders as strcmp does.
    const int c = std::memcmp(a.m_szCode, b.m_szCode, kCodeField);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// CScrollCodeSet
// ---------------------------------------------------------------------------------------------
bool CScrollCodeSet::Create(int count) {
    // The position goes back to 0 even when the count is refused, so it cannot point into the old
    // set.
    m_nPosition = 0;
    if (count < 0) {
        m_stocks.clear();
        return false;
    }
    m_stocks.assign(static_cast<size_t>(count), CStockBase());
    return true;
}

bool CScrollCodeSet::UpdateData(const CStockBase& stock, int pos) {
    // Only existing slots can be replaced. With 3 keys, positions 0 to 2 are accepted and 3 is
    // refused, so this never grows the set.
    if (pos < 0 || pos >= GetCount()) return false;
    m_stocks[static_cast<size_t>(pos)] = stock;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Index lists
// ---------------------------------------------------------------------------------------------
void ListReset(TList* list, TListIndexNode* nodes, int count) {
    // Either pointer may be null; the other part is still reset.
    if (list != nullptr) {
        list->m_nHead = -1;
        list->m_nTail = -1;
    }
    if (nodes == nullptr) return;
    for (int i = 0; i < count; ++i) {
        nodes[i].m_nIndex = i;
        nodes[i].m_nPrev = -1;
        nodes[i].m_nNext = -1;
    }
}

static bool InRange(int index, int count) { return index >= 0 && index < count; }

// Whether index is linked in this list. A first or last node must be this list's head or tail; an
// inner node is checked against its neighbours only (lists may share one node array, and a walk to
// the head would cost a search).
static bool InList(const TList* list, const TListIndexNode* nodes, int count, int index) {
    // The caller must have range-checked index. An unlinked node has -1 on both sides, so it
    // passes only when it is both head and tail, that is, the sole member of this list.
    const TListIndexNode& node = nodes[index];
    if (node.m_nPrev == -1 && list->m_nHead != index) return false;
    if (node.m_nNext == -1 && list->m_nTail != index) return false;
    if (node.m_nPrev != -1 && (!InRange(node.m_nPrev, count) || nodes[node.m_nPrev].m_nNext != index))
        return false;
    if (node.m_nNext != -1 && (!InRange(node.m_nNext, count) || nodes[node.m_nNext].m_nPrev != index))
        return false;
    return true;
}

bool ListAddTail(TList* list, TListIndexNode* nodes, int count, int index) {
    if (list == nullptr || nodes == nullptr || !InRange(index, count)) return false;
    TListIndexNode& node = nodes[index];
    // A node with a neighbour on either side is already linked somewhere in the array. A sole
    // member has no neighbours and looks free, so the head check is what catches it for this list.
    if (node.m_nPrev != -1 || node.m_nNext != -1 || list->m_nHead == index) return false;
    node.m_nIndex = index;
    // Appending 7 to a list ending in 4 sets 7's previous to 4, 4's next to 7 and the tail to 7.
    // In an empty list the tail is -1, so 7 becomes the head as well.
    node.m_nPrev = list->m_nTail;
    node.m_nNext = -1;
    if (InRange(list->m_nTail, count)) {
        nodes[list->m_nTail].m_nNext = index;
    } else {
        list->m_nHead = index;
    }
    list->m_nTail = index;
    return true;
}

bool ListRemove(TList* list, TListIndexNode* nodes, int count, int index) {
    if (list == nullptr || nodes == nullptr || !InRange(index, count)) return false;
    // Membership is checked before anything is written, so a refused removal leaves the list and
    // nodes unchanged.
    if (!InList(list, nodes, count, index)) return false;
    TListIndexNode& node = nodes[index];
    // Removing 5 from 2-5-8 joins 2 and 8 directly. Removing a sole member takes the head and tail
    // branches, and both become -1.
    if (node.m_nPrev == -1) {
        list->m_nHead = node.m_nNext;
    } else {
        nodes[node.m_nPrev].m_nNext = node.m_nNext;
    }
    if (InRange(node.m_nNext, count)) {
        nodes[node.m_nNext].m_nPrev = node.m_nPrev;
    } else {
        list->m_nTail = node.m_nPrev;
    }
    // ListAddTail refuses a node that still has links, so both must be cleared before the node can
    // be queued again.
    node.m_nPrev = -1;
    node.m_nNext = -1;
    return true;
}

int ListPopHead(TList* list, TListIndexNode* nodes, int count) {
    if (list == nullptr || nodes == nullptr) return -1;
    const int head = list->m_nHead;
    // An empty list has head -1, which fails ListRemove's range check, so no separate test for
    // emptiness is needed.
    if (!ListRemove(list, nodes, count, head)) return -1;
    return head;
}

// ---------------------------------------------------------------------------------------------
// CQuoteAskData, CQuoteAskBase
// ---------------------------------------------------------------------------------------------
CQuoteAskData::CQuoteAskData(const CQuoteAskData& other) { *this = other; }

CQuoteAskData& CQuoteAskData::operator=(const CQuoteAskData& other) {
    // AllocRequestData frees the current buffer first, so self-assignment would destroy the bytes
    // about to be copied.
    if (this == &other) return *this;
    char* data = AllocRequestData(other.m_nLength);
    // An empty source or a failed allocation yields null and leaves this object empty. The
    // operator reports neither, so the length is the only sign of a failed copy.
    if (data != nullptr) std::memcpy(data, other.m_pData, other.m_nLength);
    return *this;
}

char* CQuoteAskData::AllocRequestData(unsigned size) {
    // The old buffer goes first, whatever follows: pointers from an earlier GetData become invalid
    // even when size is 0 or the allocation fails.
    FreeRequestData();
    if (size == 0) return nullptr;
    m_pData = new (std::nothrow) char[size]();
    // The length is set only once the buffer exists, so a null pointer always goes with length 0.
    if (m_pData != nullptr) m_nLength = size;
    return m_pData;
}

void CQuoteAskData::FreeRequestData() {
    delete[] m_pData;
    // Resetting the pointer makes repeated calls harmless, including the destructor's after an
    // explicit free.
    m_pData = nullptr;
    m_nLength = 0;
}

bool CQuoteAskBase::EqualTo(CQuoteAskBase*) { return false; }
int CQuoteAskBase::GetAskTimeOut() { return 0; }
int CQuoteAskBase::IsNeedActiveCancelAsk() { return 0; }
// Only the error code is kept; the request, reply and length are left to overrides.
void CQuoteAskBase::OnResponse(void*, int error, void*, unsigned int) { m_nResult = error; }

// ---------------------------------------------------------------------------------------------
// Connect records
// ---------------------------------------------------------------------------------------------
void CServerSite::SetServerSite(const CString& name, const CString& address, int port, int value1,
                                int value2, int ipv6, int priority) {
    m_strName = name;
    m_strAddress = address;
    m_nPort = port;
    m_nValue1 = value1;
    m_nValue2 = value2;
    m_nIPv6 = ipv6;
    m_nPriority = priority;
}

bool CProxyInfo::operator==(const CProxyInfo& other) const {
    if (m_nType != other.m_nType || m_nPort != other.m_nPort || m_bUserCheck != other.m_bUserCheck)
        return false;
    if (m_strAddress.CompareNoCase(other.m_strAddress) != 0) return false;
    // The flags were found equal above, so testing one side is enough. With the flag off, proxies
    // that differ only in user or password compare equal.
    if (m_bUserCheck) return m_strUser == other.m_strUser && m_strPassword == other.m_strPassword;
    return true;
}

void CConnectAskBase::SetServerSite(const CServerSite& site) { m_sites.push_back(site); }
// Sites appended one by one earlier are discarded here.
void CConnectAskBase::SetServerSite(const std::vector<CServerSite>& sites) { m_sites = sites; }
void CConnectAskBase::SetServerSiteUser(const CString& user, const CString& password) {
    m_strUser = user;
    m_strPassword = password;
}
void CConnectAskBase::SetProxyInfo(const CProxyInfo& proxy) { m_proxy = proxy; }
void CConnectAskBase::SetCurConnectServerSite(const CServerSite& site) { m_curSite = site; }

CConnectStatusAskBase& CConnectStatusAskBase::operator=(const CConnectStatusAskBase& other) {
    if (this == &other) return *this;
    // m_nFramework is left out: an assigned object keeps its own value, and a copy-constructed one
    // starts at 0. A new field must be added to this list by hand to be copied.
    m_nConnectStatus = other.m_nConnectStatus;
    m_curSite = other.m_curSite;
    m_nReceived = other.m_nReceived;
    m_nSent = other.m_nSent;
    m_nValue1 = other.m_nValue1;
    m_nValue2 = other.m_nValue2;
    return *this;
}

void CConnectStatusAskBase::SetConnectStatus(int status) { m_nConnectStatus = status; }
void CConnectStatusAskBase::SetConnectSpeed(int64_t received, int64_t sent, int value1, int value2) {
    // The byte counts replace the earlier ones and are not added to them, so callers pass the
    // figures to be shown.
    m_nReceived = received;
    m_nSent = sent;
    m_nValue1 = value1;
    m_nValue2 = value2;
}
void CConnectStatusAskBase::SetCurConnectServerSite(const CServerSite& site) { m_curSite = site; }
int CConnectStatusAskBase::GetConnectStatus() const { return m_nConnectStatus; }
