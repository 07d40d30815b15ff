// The fixture of the framework tests: a fresh framework in manual mode on the test's thread, with the
// manual clock installed; channels and managers added through it are owned by the dispatchers.
#pragma once

#include <optional>

#include <gtest/gtest.h>

#include "FakeManager.h"
#include "support/CountingAsk.h"
#include "support/FakeChannel.h"
#include "support/FakeRequester.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        CAskDispatcher::ResetForTest();
        m_clock.emplace(1000u);
        CAskDispatcher::StartManual();
    }
    void TearDown() override {
        CAskDispatcher::ResetForTest();
        m_clock.reset();
    }

    static FakeChannel* AddChannel(FakeChannel* channel) {
        CAskDispatcher::Instance()->AddChannel(channel);
        channel->Release();
        return channel;
    }
    static FakeManager* AddManager(FakeManager* manager) {
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager);
        manager->Release();
        return manager;
    }

private:
    std::optional<ScopedManualClock> m_clock;
};
