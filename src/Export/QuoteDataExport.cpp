#include "QuoteDataExport.h"

#include "FileDataManager.h"
#include "HistoryIMDataManager.h"
#include "KLineDataManager.h"
#include "Market.h"
#include "MarketManager.h"
#include "QuoteChannel.h"
#include "QuoteDataManager.h"
#include "StockCQManager.h"
#include "StockCapitalFlowManager.h"
#include "StockReportManager.h"
#include "vekdatabase/vekdatabase.h"

namespace {

// Hands a new channel to the request dispatcher, which then owns it.
void AddChannel(CChannel* channel)
{
    if (!channel)
        return;
    CAskDispatcher::Instance()->AddChannel(channel);
    channel->Release();
}

// Hands a data manager to the data-request dispatcher, which then owns it.
void AddDataManager(CDataManagerBase* manager)
{
    if (!manager)
        return;
    CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager);
    manager->CReferenceBase::Release();
}

}  // namespace

void InitQuoteData(void* logHandle, TQuoteReportHook reportHook)
{
    CQuoteDataManager* table = CQuoteDataManager::GetInstance();
    SetQuoteLogHandle(logHandle, reportHook);
    table->InitQuoteDataManager();
    // The request framework's own thread (no-op when a test drives it by hand).
    CAskDispatcher::StartThread();
    ResumeQuoteChannels();  // after a FreeQuoteData: the channels connect again
}

void SetQuoteMarketInitUseBriefXML(bool useBrief)
{
    CQuoteDataManager::GetInstance();
    if (CMarketManager* markets = CQuoteDataManager::GetMarketManager())
        markets->SetMarketInitUseBriefXML(useBrief);
}

void InitQuoteDataChannel()
{
    CQuoteDataManager::GetInstance();
    AddChannel(new CQuoteMainChannel(QuoteLogHandle(), CMarket::GetMainMarketID()));
    AddChannel(CreateQuoteExChannel(QuoteLogHandle(), CMarket::GetExtendMarketID()));
}

void InitDataCommitManager()
{
    CQuoteDataManager::GetInstance();
    AddDataManager(new CKLineDataManager());
    AddDataManager(new CFileDataManager());
    AddDataManager(new CHistoryIMDataManager());
    AddDataManager(GetStockReportManager());
    AddDataManager(new CStockCapitalFlowManager());
    AddDataManager(new CStockCQManager());
}

void SaveQuoteData(void* packet, int length, void* request)
{
    CQuoteDataManager::GetInstance()->SaveQuoteData(packet, length, request);
}

void FreeQuoteData()
{
    // No session outlives the framework thread its callbacks go to, and no channel or data
    // manager runs once the members are shut down.
    SuspendQuoteChannels();
    CAskDispatcher::StopThread();
    CQuoteDataManager::GetInstance()->FreeQuoteDataManager();
    SetQuoteLogHandle(nullptr, nullptr);
    // The channels and the session library's I/O thread keep their own copies
    // of the handle; the host may close its log once this returns.
    CloseChannelLogs();
}
