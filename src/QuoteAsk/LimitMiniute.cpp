#include "LimitMiniute.h"

namespace {
// The element handed out for an index outside the series. It is reset on every such access, so a
// caller that wrote into it never changes what the next caller reads.
LimitMinuteData& DefaultElement()
{
    thread_local LimitMinuteData element;
    element = LimitMinuteData{};
    return element;
}
}  // namespace

LimitMinuteData& CLimitMiniute::operator[](int i)
{
    if (i < 0 || static_cast<size_t>(i) >= m_vecData.size()) return DefaultElement();
    return m_vecData[static_cast<size_t>(i)];
}

const LimitMinuteData& CLimitMiniute::operator[](int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= m_vecData.size()) return DefaultElement();
    return m_vecData[static_cast<size_t>(i)];
}

void CLimitMiniute::UpdateMinuteData(int i, const LimitMinuteData& data)
{
    if (i >= 0 && static_cast<size_t>(i) < m_vecData.size()) m_vecData[static_cast<size_t>(i)] = data;
}
