// Shareholder-meeting vote information of one security.
#pragma once

#include <cstdint>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"
#include "vekutil/vekutil.h"

// Shareholder-meeting vote information of one security. A date is unset
// when its stored value is 0 or 255 (CSmartTime::IsNotInit).
struct QUOTEDATA_API TStockVoteInfo
{
    CStockBase m_Stock;
    CSmartTime m_AnnDate;      // announcement date
    CSmartTime m_MeetingDate;  // meeting date
    CSmartTime m_RegDate;      // equity registration date
    CSmartTime m_TipAnnDate;   // the fourth date (read by IsAnnDate)
    CSmartTime m_DataDate;     // data date
    int32_t m_nKind = 0;       // 1 announcement, 2 meeting

    int IsAvailable() const;
    int IsAnnDate() const;
    int IsMeetingDate() const;
    int IsHqNeedTip() const;
    int IsJyNeedTip() const;
    // The meeting reminder shown with the quote: empty unless the data date is
    // set and IsHqNeedTip holds; the display name is the security's name with
    // its suffix, empty when the security is not found.
    CString GetTips() const;
};
