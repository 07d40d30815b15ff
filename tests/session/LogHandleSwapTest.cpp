// Taking the log handle back from the session library: once SetLogHandle returns, no line of the
// I/O thread is being written through the old handle, so its owner may close it at once. (Without
// that wait ThreadSanitizer sees the I/O thread's write race with Util_CloseLOG.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "SessionTestKit.h"
#include "session/ClientSession.h"
#include "util/util.h"

namespace {

using namespace veksession;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits (real time, bounding a failing test only) until the file holds the text. Reading the file
// orders nothing between the threads.
bool WaitForText(const std::string& path, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + sessiontest::kWait;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(SessionLogHandle, TheOwnerMayCloseTheHandleAsSoonAsItIsTakenBack) {
    uint16_t port = 0;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
        port = a.local_endpoint().port();
    }
    std::string dir = (std::filesystem::temp_directory_path() / "qd-session-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir + "/session" + std::to_string(round) + ".log";
        void* log = Util_OpenLOG(path.c_str(), 0);
        ASSERT_NE(log, nullptr);
        SetLogHandle(log);
        CClientSession session(SESSION_TYPE_QUOTE, "swap", nullptr);
        ASSERT_TRUE(session.Connect("127.0.0.1", port, "closed"));
        ASSERT_TRUE(WaitForText(path, "failed, error"));  // written on the I/O thread
        SetLogHandle(nullptr);
        EXPECT_EQ(GetLogHandle(), nullptr);
        Util_CloseLOG(log);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
