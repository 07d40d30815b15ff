// Helpers of the XML-building tests: documents written into a market's folder
// (a fresh data root per test) and record views.
#pragma once

#include <fstream>
#include <string>

#include "market/MarketTestKit.h"

#include "VariantRecords.h"

inline void WriteText(const CString& path, const std::string& text)
{
    WriteWhole(NativePath(path), text);
}

inline std::string CodeOf(CMarketImpl* m, int i)
{
    const TStockDataRecord* r = m->GetStockRecord(i);
    return r ? std::string(r->m_szCode, static_cast<size_t>(r->CodeLength())) : std::string("<none>");
}

inline std::vector<std::string> Codes(CMarketImpl* m)
{
    std::vector<std::string> codes;
    for (int i = 0; i < m->m_nStockCount; ++i)
        codes.push_back(CodeOf(m, i));
    return codes;
}

// The full document of market id: an "Attribute" with every required value,
// then body, inside the root.
inline std::string FullDoc(int id, const std::string& body, const std::string& checksum = "12",
                           const std::string& index = "0")
{
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketInit>\n<Attribute ID=\"" + std::to_string(id) +
           "\" Name=\"Test\" Date=\"20240105\" Time=\"93000\" Checksum=\"" + checksum +
           "\" Level2=\"1\" Gear=\"10\" Index=\"" + index + "\"/>\n" + body + "</MarketInit>\n";
}

inline std::string BriefDoc(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketBriefInit>\n<Attribute ID=\"65\" Name=\"F\" "
           "Date=\"20240105\" Time=\"1\" Checksum=\"2\" Level2=\"0\" Gear=\"5\" Index=\"-1\"/>\n" +
           body + "</MarketBriefInit>\n";
}

inline bool BuildFull(CMarketImpl* m, const std::string& doc)
{
    WriteText(m->GetInitXmlPath(), doc);
    return m->BuildMarketFromInitFile();
}

inline bool BuildBrief(CMarketImpl* m, const std::string& doc)
{
    WriteText(m->GetBriefInitXmlPath(), doc);
    return m->BuildMarketFromBriefInitFile();
}

template <class R>
const R* As(CMarketImpl* m, int i)
{
    return reinterpret_cast<const R*>(m->GetStockRecord(i));
}
