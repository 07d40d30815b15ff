/*
 * Decides from the stored dates and kind whether a vote reminder is due on the data date.
 */
#include "StockVoteInfo.h"

namespace {

bool IsSet(const CSmartTime& t)
{
    return !t.IsNotInit();
}

bool SameDay(const CSmartTime& a, const CSmartTime& b)
{
    return a.GetDatelong() == b.GetDatelong();
}

} // namespace

int TStockVoteInfo::IsAvailable() const
{
    return IsSet(m_DataDate);
}

int TStockVoteInfo::IsAnnDate() const
{
    // The set check comes first because two unset dates could compare equal.
    return IsSet(m_TipAnnDate) && m_nKind == 1 && SameDay(m_DataDate, m_TipAnnDate);
}

int TStockVoteInfo::IsMeetingDate() const
{
    return IsSet(m_MeetingDate) && m_nKind == 2 && SameDay(m_DataDate, m_MeetingDate);
}

int TStockVoteInfo::IsHqNeedTip() const
{
    // Ignores m_nKind and uses m_AnnDate, whereas IsJyNeedTip depends on both m_nKind and
    // m_TipAnnDate.
    return IsSet(m_DataDate) && (SameDay(m_DataDate, m_MeetingDate) || SameDay(m_DataDate, m_AnnDate));
}

int TStockVoteInfo::IsJyNeedTip() const
{
    return IsSet(m_DataDate) && (IsMeetingDate() || IsAnnDate());
}
