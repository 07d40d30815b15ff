// What the finance and holdings tests share: a fresh data root and market
// manager (MarketFixture), the request configuration of "DataServerAsk.xml"
// beside this file, a channel double that holds the data-server requests, the
// two managers in their slots of the manager table (registered with the
// data-request dispatcher), and result-set bodies built from small tables.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "DataServerAskConfig.h"
#include "DataServerManagers.h"
#include "FinanceDataManager.h"
#include "LgtDataManager.h"
#include "QuoteDataManager.h"
#include "respparser/ResultSetEncoder.h"
#include "support/FakeChannel.h"
#include "support/MarketFixture.h"

// ---- result-set bodies --------------------------------------------------------------------
using Cell = std::variant<int64_t, double, std::string>;
struct Column {
    std::string name;
    uint8_t type;
};
struct Set {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

inline std::string Encode(const std::vector<Set>& sets)
{
    CResultSetEncoder enc;
    for (const Set& s : sets) {
        enc.BeginSet();
        for (const Column& c : s.columns) enc.AddColumn(c.name, c.type);
        for (const auto& row : s.rows) {
            enc.BeginRow();
            for (const Cell& cell : row) {
                if (auto* i = std::get_if<int64_t>(&cell))
                    enc.AddInt(*i);
                else if (auto* d = std::get_if<double>(&cell))
                    enc.AddReal(*d);
                else
                    enc.AddText(std::get<std::string>(cell));
            }
        }
    }
    const std::vector<uint8_t> bytes = enc.Finish();
    EXPECT_FALSE(bytes.empty());
    return std::string(bytes.begin(), bytes.end());
}

// Set 1 carrying an md5.
inline Set Md5Set(const std::string& md5) { return Set{{{"md5", CELL_TEXT}}, {{md5}}}; }

// A parsed reply of the sets.
class ParsedReply {
public:
    explicit ParsedReply(const std::vector<Set>& sets) : m_body(Encode(sets))
    {
        m_reply.ParseData(m_body.data(), static_cast<int>(m_body.size()), false);
    }
    CMatrixResponseData& get() { return m_reply; }

private:
    std::string m_body;
    CMatrixResponseData m_reply;
};

// ---- a 224-byte record image written by hand, byte offset by byte offset --------------------
struct Image {
    uint8_t bytes[224] = {};
    Image& Code(const char* code, int32_t market)
    {
        std::memcpy(bytes, code, std::strlen(code));
        return I32(12, market);
    }
    Image& I32(int at, int32_t v)
    {
        std::memcpy(bytes + at, &v, 4);
        return *this;
    }
    Image& F64(int at, double v)
    {
        std::memcpy(bytes + at, &v, 8);
        return *this;
    }
    Image& Text(int at, const char* text)
    {
        std::memcpy(bytes + at, text, std::strlen(text));
        return *this;
    }
    bool Matches(const CFinanceData& rec) const { return std::memcmp(bytes, rec.GetBytes(), 224) == 0; }
};

// ---- the fixture ----------------------------------------------------------------------------
class FinanceFixture : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        CDataServerAskConfig::Instance().ResetForTest();
        SetQuoteLogHandle(LogHandle(), nullptr);
        const std::filesystem::path dir = PathIn("Config/DataServer");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / "DataServerAsk.xml",
                                   dir / "DataServerAsk.xml");
        if (!m_bRealChannel) {
            channel = new FakeChannel({kDataServerDataAskType});
            CAskDispatcher::Instance()->AddChannel(channel);
            channel->Release();  // the dispatcher's now
        }
    }
    void TearDown() override
    {
        CAskDispatcher::ResetForTest();
        ReleaseDataServerManagers();
        SetQuoteLogHandle(nullptr, nullptr);
        CDataServerAskConfig::Instance().ResetForTest();
        MarketFixture::TearDown();
    }

    // Fills the manager table and registers both managers.
    void StartManagers()
    {
        CreateDataServerManagers();
        for (int slot : {eFinanceDataSlot, eLgtDataSlot})
            CDataAskDispatcher::GetSingleInstance()->AddDataManager(AcquireAndKeep(slot));
    }
    CFinanceDataManager* Finance() const { return static_cast<CFinanceDataManager*>(Peek(eFinanceDataSlot)); }
    CLgtDataManager* Lgt() const { return static_cast<CLgtDataManager*>(Peek(eLgtDataSlot)); }

    // The reply of the data server to a request held by the channel: the
    // callback thread's part, then the dispatcher's (result, then the answer).
    void Answer(CDataServerDataBaseAsk* ask, int result, const std::string& body)
    {
        ask->OnThreadResponse(result, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
        ask->OnResponse(result, nullptr, 0, const_cast<char*>(body.data()), static_cast<unsigned>(body.size()));
        channel->Reply(ask);
    }

    // The manager's own request of a category.
    CFinanceDataAsk* OwnAsk(const char* category) const
    {
        TFinanceDataAsk* r = Finance()->FindFinanceRecord(category);
        return r ? static_cast<CFinanceDataAsk*>(r->m_pAsk) : nullptr;
    }

    FakeChannel* channel = nullptr;
    bool m_bRealChannel = false;  // set by a fixture that registers its own channel

private:
    // The slot's manager; the table keeps its reference, the dispatcher takes its own.
    static CDataManagerBase* AcquireAndKeep(int slot)
    {
        CDataManagerBase* m = AcquireDataServerManager(slot);
        if (m) m->Release();
        return m;
    }
    static CDataManagerBase* Peek(int slot) { return AcquireAndKeep(slot); }
};
