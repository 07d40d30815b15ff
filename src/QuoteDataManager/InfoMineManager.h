// The information-mine store: the vendor list and the per-security title and
// text files. Slot 4 of the root table.
#pragma once

class CInfoMineManager
{
public:
    CInfoMineManager();
    ~CInfoMineManager();

    // Reads the vendor list at start-up.
    void LoadVenderList();

    // The vendor id of the first vendor entry; 0 when there is none.
    char GetFirstVendorID() const;

    // An information-mine reply (vendor list, titles, texts) with its request
    // bytes (null for an unsolicited packet) and its length. Until the store
    // exists it is accepted and ignored.
    void SaveReply(const void* pRequest, const void* pReply, int nLength);
};
