// Reloads of the class store after the reference refresher wrote new data:
// the pair vectors, the classes bound to a reference section, the index-block
// class and the delisting and vote records.
#include <mutex>
#include <utility>

#include <tinyxml.h>

#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

#include "ClassLoadKit.h"
#include "ClassManager.h"
#include "DataPaths.h"
#include "GbkText.h"

const char* GetRefTypeClassName(ERefTypeId id)
{
    switch (id) {
    case eRefKeyIndex: return kGbkRefSectionKeyIndex;
    case eRefIndexBlock: return kGbkRefSectionIndexBlock;
    case eRefHKIndex: return kGbkRefSectionHKIndex;
    case eRefMainIndex: return kGbkRefSectionMainIndex;
    case eRefT0Fund: return kGbkRefSectionT0Fund;
    case eRefDelisting: return kGbkRefSectionDelisting;
    case eRefUnderBuy: return kGbkRefSectionUnderBuy;
    case eRefConvertible: return kGbkRefSectionConvertible;
    case eRefAB: return kGbkRefSectionAB;
    case eRefAH: return kGbkRefSectionAH;
    case eRefRiskBoard: return kGbkRefSectionRiskBoard;
    case eRefRisk: return kGbkRefSectionRisk;
    case eRefHuGuTong: return kGbkRefSectionHuGuTong;
    case eRefShenGuTong: return kGbkRefSectionShenGuTong;
    case eRefVoteInfo: return kGbkRefSectionVoteInfo;
    }
    return nullptr;
}

void CClassManager::ReloadReferenceType(ERefTypeId id, const CString& sectionName)
{
    const CString path = GetConfigXmlFileName(DataPath::kMarketReferenceFile);
    // Reads the section sorted into the pair kind (with its swapped twin);
    // the pairs are handed on for the class reload.
    auto reloadPairs = [&](ERefPairKind kind, bool bClass) {
        std::vector<TStockRef> pairs;
        ReadRefSection(sectionName, pairs, path, true);
        if (bClass) ReloadRefClass(sectionName, pairs);
        SetRefPairs(kind, std::move(pairs));
    };
    switch (id) {
    case eRefIndexBlock: BuildIndexBlockClass(); break;
    case eRefHKIndex:
    case eRefMainIndex:
    case eRefT0Fund:
    case eRefRiskBoard:
    case eRefHuGuTong:
    case eRefShenGuTong: {
        std::vector<TStockRef> pairs;
        ReadRefSection(sectionName, pairs, path, false);
        ReloadRefClass(sectionName, pairs);
        break;
    }
    case eRefDelisting: LoadDelistingFile(GetConfigXmlFileName(DataPath::kDelistingStockFile)); break;
    case eRefVoteInfo: LoadVoteInfoFile(GetConfigXmlFileName(DataPath::kStockVoteInfoFile)); break;
    case eRefUnderBuy: reloadPairs(eRefPairUnderBuy, false); break;
    case eRefConvertible: reloadPairs(eRefPairABond, false); break;
    case eRefAB: reloadPairs(eRefPairAB, true); break;
    case eRefAH: reloadPairs(eRefPairAH, true); break;
    case eRefKeyIndex:
    case eRefRisk: break;  // read again at the next full load
    }
}

void CClassManager::ReloadRefClass(const CString& section, const std::vector<TStockRef>& pairs)
{
    TiXmlDocument doc;
    if (!LoadXmlDocument(doc, GetConfigXmlFileName(DataPath::kSysMarketXmlFile))) return;
    const TiXmlElement* root = doc.FirstChildElement();
    if (root == nullptr) return;
    const bool bPairClass = section == kGbkRefSectionAH || section == kGbkRefSectionAB;
    std::optional<std::set<CStockBase>>* connect = nullptr;

    std::lock_guard<std::mutex> reload(m_ReloadMutex);
    TClassSetBuild build;
    if (section == kGbkRefSectionShenGuTong) connect = &build.shenGuTong;
    if (section == kGbkRefSectionHuGuTong) connect = &build.huGuTong;
    for (const TiXmlNode* node = root->FirstChild(); node != nullptr; node = node->NextSibling()) {
        for (const TiXmlElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            const char* marketClass = e->Attribute("MarketClass");
            if (ExtractBracketName(marketClass != nullptr ? marketClass : "") != section) continue;
            // The pair classes are filled from the pairs, never from a section
            // of their own: they need no "RefFileName".
            const char* refFile = e->Attribute("RefFileName");
            if (!bPairClass && (refFile == nullptr || *refFile == '\0')) break;
            if (connect != nullptr) connect->emplace();
            TClassRecord* pClass = BuildFindClass(build, section);
            if (pClass == nullptr) continue;  // the category's later elements may name it
            pClass->m_vecStock.clear();
            AppendFirstSecurities(*pClass, pairs);
            if (connect != nullptr)
                for (const TStockRef& p : pairs) (*connect)->insert(p.m_Stock);
            break;
        }
    }
    InstallClassSet(build);
}
