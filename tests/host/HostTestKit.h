// Helpers of the host tests: small markets (support/MarketFixture.h) and the raw session client of
// the loopback server (sessiontest::SimClient).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "session/ClientSession.h"
#include "support/MarketFixture.h"
#include "session/SessionTestKit.h"
