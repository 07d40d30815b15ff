// CCapitalFlow: the twelve capital-flow figures of one period of a Shanghai or
// Shenzhen A-share, as CStock::GetCapitalFlow copies them out.
//
// Values 0 to 4 and 5 to 9 form five pairs (0, 5), (1, 6), (2, 7), (3, 8),
// (4, 9); value 10 = value 0 - value 5; value 11 = (values 1 to 4) - (values
// 6 to 9).
#pragma once

class CCapitalFlow
{
public:
    static constexpr int kValueCount = 12;
    float m_fValue[kValueCount] = {};
};
