/*
 * Registers the data-server channel with the request dispatcher and the table of managers with the
 * data-request dispatcher. The two are set up independently, and the teardown here touches the
 * managers and leaves the channel registered.
 */
#include "DataServerData.h"

#include "DataServerAskConfig.h"
#include "DataServerChannel.h"
#include "DataServerManagers.h"
#include "QuoteDataManager.h"
#include "StoreComponents.h"

void InitDataServerDataChannel()
{
    bool registered = false;
    CAskDispatcher::ForEachChannel([&registered](CChannel* channel) {
        if (dynamic_cast<CDataServerChannel*>(channel)) registered = true;
    });
    if (registered) return;
    auto* channel = new CDataServerChannel(QuoteLogHandle());
    CAskDispatcher::Instance()->AddChannel(channel);
    // Gives up the creator's reference, so the pointer must not be used after this line.
    channel->Release();
}

void InitDataServerData()
{
    GetStoreComponents();
    GetDataServerManagers();
    CreateDataServerManagers();
}

void InitDataServerDataCommitManager()
{
    ForEachDataServerManager(
        [](int, CDataManagerBase* manager) { CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager); });
}

void SetDataServerDataUser(const CString& user) { CDataServerAskConfig::Instance().SetUser(user); }

void SetDataServerVersion(const CString& version) { CDataServerAskConfig::Instance().SetVersion(version); }

void FreeDataServerData()
{
    // Managers leave the dispatcher before the table's reference to them is released below.
    ForEachDataServerManager(
        [](int, CDataManagerBase* manager) { CDataAskDispatcher::GetSingleInstance()->RemoveDataManager(manager); });
    ReleaseDataServerManagers();
}
