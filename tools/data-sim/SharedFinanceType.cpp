/*
 * Puts a dispatcher in front of one message type that picks between two handlers by the request
 * text.
 */
#include "SharedFinanceType.h"

#include <utility>

#include "SecurityMap.h"

namespace datasim {

void ServeFinanceBesideOthers(DataSimServer& server, std::vector<sampledata::Market> markets, uint16_t financeType,
                              uint16_t holdingsType)
{
    // Must be read before ServeFinance, which registers its own handler under the same type.
    DataSimServer::Handler others = server.GetHandler(financeType);
    ServeFinance(server, std::move(markets), financeType, holdingsType);
    if (!others) return;
    DataSimServer::Handler finance = server.GetHandler(financeType);
    server.SetHandler(financeType, [finance, others](const Received& r) {
        return RequestValue(r.body, "category=").empty() ? others(r) : finance(r);
    });
}

}  // namespace datasim
