// The class store's readers for the host's handles and the user lists with
// their file.
//
// The user-list file ("UserStockClass.dat" in the user-configuration folder):
//   TVersionHead {version 1; number of lists; 0; 0}
//   per list, in display order: u16 name length (1..65535); the name bytes
//   (GBK); u32 n; n keys {u8 market; char code[10], zero-padded}.
// A file of another version, or one whose lists do not fill it exactly, is
// refused whole.
#include <algorithm>
#include <set>
#include <utility>

#include "ClassManager.h"
#include "DataPaths.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "vekutil/ByteReader.h"
#include "vekutil/vekutil.h"

namespace {

constexpr const char kLogFile[] = "QuoteDataManager\\ClassUserLists";
constexpr uint32_t kUserListVersion = 1;
// A stored key is one market byte plus the code padded to its full width, so with a code width of
// 10 it takes 11 bytes. The reader uses this size to check a key count against the bytes left.
constexpr size_t kKeySize = 1 + CStockBase::kMaxCodeLength;

// f() under the lock taken with lock/unlock (read or write).
template <class F>
auto Locked(UtilRWLock& lock, bool bWrite, F&& f)
{
    bWrite ? lock.WriteLock() : lock.ReadLock();
    // The destructor unlocks after the return value of f() has been built, and also when f()
    // throws. Results are therefore computed under the lock, while whatever follows the Locked
    // call runs without it.
    struct Release {
        UtilRWLock& l;
        bool w;
        ~Release() { w ? l.WriteUnlock() : l.ReadUnlock(); }
    } release{lock, bWrite};
    return f();
}

CString UserListPath() { return g_GetUserConfigDirName() + "\\" + DataPath::kUserListFile; }

using TUserList = std::pair<CString, std::vector<CStockBase>>;

// Decodes into a local vector and moves it to the output only after the last check, so a refused
// file leaves the caller's vector as it was. A list with a 2-byte name and 2 keys takes 2 + 2 + 4
// + 22 = 30 bytes.
bool DecodeUserLists(const char* data, int size, uint32_t nLists, std::vector<TUserList>& out)
{
    // Null data or a size of zero or less becomes an empty reader, which is valid only together
    // with a list count of 0.
    ByteReader r(data, data != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
    std::vector<TUserList> lists;
    for (uint32_t i = 0; i < nLists; ++i) {
        const uint16_t nName = r.u16();
        const uint8_t* name = r.view(nName);
        const uint32_t n = r.u32();
        // Must come before the name pointer is used and before the reserve: a damaged count of
        // 1000 keys would need 11000 more bytes and is refused here instead of being allocated.
        if (!r.ok() || nName == 0 || !r.fits(n, kKeySize)) return false;
        TUserList& list =
            lists.emplace_back(CString(reinterpret_cast<const char*>(name), nName), std::vector<CStockBase>());
        list.second.reserve(n);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t market = r.u8();
            char code[CStockBase::kCodeField] = {};
            r.text(code, sizeof code, CStockBase::kMaxCodeLength);
            list.second.emplace_back(static_cast<char>(market), code);
        }
    }
    // Catches a read that failed in the last keys as well as bytes left over after the last list.
    if (!r.ok() || !r.empty()) return false;
    out = std::move(lists);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers for the handles
// ---------------------------------------------------------------------------
bool CClassManager::ReadClass(const CString& name, const std::function<void(const TClassRecord&)>& read) const
{
    // The callback runs under the read lock, so the record must not be kept past it, and the
    // callback must not call methods that take the write lock. It is not called at all when the
    // name is unknown.
    return Locked(m_Lock, false, [&] {
        const TClassRecord* r = FindClassLocked(name);
        if (r == nullptr) return false;
        read(*r);
        return true;
    });
}

bool CClassManager::FindCategoryClass(const CString& category, const std::function<bool(const TClassRecord&)>& match,
                                      CString& out) const
{
    // Walks the category in display order and stops at the first match. Names without a record are
    // skipped, and the output name is left untouched when the result is false.
    return Locked(m_Lock, false, [&] {
        const TCategoryRecord* c = FindCategoryLocked(category);
        if (c == nullptr) return false;
        for (const CString& name : c->m_vecClass) {
            const TClassRecord* r = FindClassLocked(name);
            if (r != nullptr && match(*r)) {
                out = name;
                return true;
            }
        }
        return false;
    });
}

// The caller must hold m_Lock. The pointer is not const although the method is, so changing the
// category through it needs the write lock.
TCategoryRecord* CClassManager::FindCategoryLocked(const CString& name) const
{
    for (const auto& slot : m_vecCategory)
        if (slot->m_strName == name) return slot.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// User lists
// ---------------------------------------------------------------------------
bool CClassManager::AddUserList(const CString& name, const std::vector<CStockBase>& stocks, const int* pPos,
                                bool& changed)
{
    // Creates the list if it is missing, then appends the stocks it lacks. With A, B stored,
    // adding B, C appends C and sets the flag; adding B again returns true with the flag false,
    // and nothing is saved.
    changed = false;
    const bool ok = Locked(m_Lock, true, [&] {
        TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        if (c == nullptr) return false;
        // The lookup returns a const record; casting that away is acceptable here because the
        // write lock is held.
        TClassRecord* r = const_cast<TClassRecord*>(FindClassLocked(name));
        if (!c->HasClass(name)) {
            if (r != nullptr) return false;  // a system class of that name
            auto made = std::make_unique<TClassRecord>(name);
            r = made.get();
            m_mapClass[name] = std::move(made);
            if (pPos != nullptr)
                c->InsertClass(*pPos, name);
            else
                c->AddClass(name);
            changed = true;
        } else if (r == nullptr) {
            // The category names the list but the store has no record for it, so there is nothing
            // to add to.
            return false;
        }
        // AddStock stands left of the || so that it still runs once the flag is true; the other
        // way round, the stocks after the first added one would be skipped.
        for (const CStockBase& stock : stocks)
            if (!InLocked(*r, stock)) changed = r->AddStock(stock) || changed;
        return true;
    });
    // Runs after the write lock is released, because saving takes the read lock on the same m_Lock
    // to encode the lists.
    if (changed) SaveUserLists();
    return ok;
}

bool CClassManager::UpdateUserList(const CString& name, const std::vector<CStockBase>& stocks)
{
    // Replaces the contents of an existing user list and never creates one. Each stock is checked
    // against the list as it grows, so A, B, A is stored as A, B. A successful call saves even if
    // the contents come out the same.
    const bool ok = Locked(m_Lock, true, [&] {
        const TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        TClassRecord* r = const_cast<TClassRecord*>(FindClassLocked(name));
        if (c == nullptr || r == nullptr || !c->HasClass(name)) return false;
        r->m_vecStock.clear();
        for (const CStockBase& stock : stocks)
            if (!InLocked(*r, stock)) r->AddStock(stock);
        return true;
    });
    if (ok) SaveUserLists();
    return ok;
}

bool CClassManager::RemoveUserListStocks(const CString& name, const std::vector<CStockBase>& stocks, bool& changed)
{
    changed = false;
    const bool ok = Locked(m_Lock, true, [&] {
        const TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        TClassRecord* r = const_cast<TClassRecord*>(FindClassLocked(name));
        if (c == nullptr || r == nullptr || !c->HasClass(name)) return false;
        // RemoveStock is evaluated first for the same reason as in AddUserList: every stock must
        // be tried. If none was in the list, the call still succeeds but writes no file.
        for (const CStockBase& stock : stocks) changed = r->RemoveStock(stock) || changed;
        return true;
    });
    if (changed) SaveUserLists();
    return ok;
}

bool CClassManager::DeleteUserList(const CString& name)
{
    std::unique_ptr<TClassRecord> old;  // destroyed after the lock
    const bool ok = Locked(m_Lock, true, [&] {
        TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        // Membership in the user category is settled first, so the name of a class outside it
        // fails here and its record is not touched.
        if (c == nullptr || !c->RemoveClass(name)) return false;
        old = DeleteClassLocked(name);
        return true;
    });
    if (ok) SaveUserLists();
    return ok;
}

bool CClassManager::RenameUserList(const CString& oldName, const CString& newName)
{
    const bool ok = Locked(m_Lock, true, [&] {
        TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        // Renaming a list to its own name is refused too, since the category already has that
        // name.
        if (c == nullptr || !c->HasClass(oldName) || c->HasClass(newName)) return false;
        // Checked before the category changes: a rename the store refuses
        // (no record, or a record already has the new name) changes nothing.
        if (FindClassLocked(oldName) == nullptr || FindClassLocked(newName) != nullptr) return false;
        // Category and record change under one write lock, so readers cannot see the new name in
        // one and the old name in the other.
        c->RenameClass(oldName, newName);
        return RenameClassLocked(oldName, newName);
    });
    if (ok) SaveUserLists();
    return ok;
}

bool CClassManager::ReorderUserLists(const std::vector<CString>& names)
{
    const bool ok = Locked(m_Lock, true, [&] {
        TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        if (c == nullptr || names.size() != c->m_vecClass.size()) return false;
        // Exactly the listed names, each once: a repeated name would drop a list.
        const std::set<CString> given(names.begin(), names.end());
        // Equal size, no repeats and every name known together prove a permutation. For lists A,
        // B, C, the order A, A, B fails here with 2 distinct names out of 3, and A, B, D fails in
        // the loop below.
        if (given.size() != names.size()) return false;
        for (const CString& name : names)
            if (!c->HasClass(name)) return false;
        // Cleared only after all checks have passed, so a refused order leaves the old one in
        // place.
        c->m_vecClass.clear();
        for (const CString& name : names) c->AddClass(name);
        return true;
    });
    if (ok) SaveUserLists();
    return ok;
}

// Returns an empty vector when the user category does not exist, but a bare head when it exists
// without lists; SaveUserLists relies on that difference.
std::vector<uint8_t> CClassManager::EncodeUserLists() const
{
    std::vector<uint8_t> out;
    Locked(m_Lock, false, [&] {
        const TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        if (c == nullptr) return;
        ByteWriter w(out);
        // Space for the head, which is patched at the end because the number of lists is known
        // only once the unwritable ones have been skipped.
        w.zeros(sizeof(TVersionHead));
        uint32_t nLists = 0;
        for (const CString& name : c->m_vecClass) {
            const TClassRecord* r = FindClassLocked(name);
            // The length field is 16 bits wide and the decoder refuses a length of 0, so one such
            // name would make the whole file unreadable.
            if (r == nullptr || name.IsEmpty() || name.GetLength() > 0xFFFF) continue;
            w.u16(static_cast<uint16_t>(name.GetLength()));
            w.bytes(name.GetString(), static_cast<size_t>(name.GetLength()));
            w.u32(static_cast<uint32_t>(r->m_vecStock.size()));
            for (const CStockBase& stock : r->m_vecStock) {
                w.u8(static_cast<uint8_t>(stock.GetMarketID()));
                w.text(stock.GetCode(), CStockBase::kMaxCodeLength);
            }
            ++nLists;
        }
        w.patch(0, TVersionHead(kUserListVersion, nLists, 0, 0));
    });
    return out;
}

void CClassManager::SaveUserLists()
{
    // Held over both encoding and writing, so that an older snapshot cannot overwrite a newer one
    // when two threads save. It is taken before m_Lock, so callers must not hold m_Lock here.
    std::lock_guard<std::mutex> writer(m_UserListSaveLock);
    const std::vector<uint8_t> bytes = EncodeUserLists();
    // Without a user category there is nothing to save, and the file on disk is left alone.
    if (bytes.size() < sizeof(TVersionHead)) return;
    g_CreateDirectory(g_GetUserConfigDirName());
    const CString path = UserListPath();
    // A failed write is only logged; the editing methods still report success, because the change
    // in memory stands.
    if (!CFileEx::WriteWholeFile(path, bytes.data(), static_cast<int>(bytes.size())))
        QUOTE_LOG(2, kLogFile, "the user lists could not be written to %s; they are kept in memory", path.GetString());
}

bool CClassManager::LoadUserLists()
{
    const CString path = UserListPath();
    if (CFileEx::GetFileLen(path) == 0) return false;  // none yet
    TVersionHead head(kUserListVersion, 0, 0, 0);
    int size = 0;
    char* data = CFileEx::ReadWholeFile(path, size, &head);
    std::vector<TUserList> lists;
    // A file of another version leaves the preset head (no lists); an empty
    // data part is a file of no lists.
    const bool parsed =
        CFileEx::GetVersion(path).m_nVersion == kUserListVersion && DecodeUserLists(data, size, head.m_nParam1, lists);
    // The decoded lists own copies of their names and keys, so the buffer can go before they are
    // used.
    CFileEx::FreeReadData(data);
    if (!parsed) {
        QUOTE_LOG(2, kLogFile, "the user-list file %s was refused; the lists stay as loaded", path.GetString());
        return false;
    }
    std::vector<std::unique_ptr<TClassRecord>> dropped;  // destroyed after the lock
    return Locked(m_Lock, true, [&] {
        TCategoryRecord* c = FindCategoryLocked(kGbkCategoryUserStock);
        if (c == nullptr) return false;
        std::vector<CString> order;
        for (TUserList& list : lists) {
            // If the file repeats a name, the first list wins.
            if (std::find(order.begin(), order.end(), list.first) != order.end()) continue;
            auto it = m_mapClass.find(list.first);
            if (it == m_mapClass.end()) {
                it = m_mapClass.emplace(list.first, std::make_unique<TClassRecord>(list.first)).first;
            } else if (!c->HasClass(list.first)) {
                continue;  // a system class outside the user lists keeps its stocks
            }
            it->second->m_vecStock.clear();
            for (const CStockBase& stock : list.second) it->second->AddStock(stock);
            order.push_back(list.first);
        }
        // The lists the user deleted stay deleted.
        for (const CString& name : c->m_vecClass)
            if (std::find(order.begin(), order.end(), name) == order.end())
                if (auto old = DeleteClassLocked(name)) dropped.push_back(std::move(old));
        // Replaced only after the loop above has finished reading the old names. The file's order
        // becomes the display order, without the names skipped as system classes.
        c->m_vecClass = std::move(order);
        return true;
    });
}
