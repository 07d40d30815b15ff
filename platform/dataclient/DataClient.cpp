// The data-client library over Asio: one io_context run by one thread of the
// library, which also delivers every callback.
#include "dataclient/DataClient.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <asio.hpp>

#include "win/win.h"

// Runs the logins as asynchronous chains on one io_context thread. Init starts that thread and a
// repeating sweep; Login registers a Login and posts StartLogin, which resolves, connects, queues
// the LOGIN frame and starts the ReadFrame loop that feeds OnFrame. SendAsync works on the
// caller's thread: it records a pending id under idMutex and posts the encoded bytes to the write
// queue. Replies, time-outs and status changes reach the user through Deliver, which checks alive
// and running under callbackMutex. No other mutex is held while user code runs, so a callback may
// log in, log out or send.
struct TDataClientResponse {
    // Kept as it arrived: a compressed body is still zlib data here, and the callee inflates it
    // with DataClientApi_Uncompress.
    std::string body;
    std::vector<dataclient::WireUnit> units;
};

namespace {

using dataclient::Frame;

constexpr int kDefaultTimeoutMs = 15000;
constexpr int kSweepMs = 10;

struct Client;

struct Pending {
    uint16_t messageType = 0;
    uint64_t deadline = 0;
};

struct Login : std::enable_shared_from_this<Login> {
    Login(Client& c, asio::io_context& io) : client(c), socket(io), resolver(io) {}

    Client& client;
    int32_t handle = -1;
    std::string address;
    uint16_t port = 0;
    Frame loginFrame;
    asio::ip::tcp::socket socket;
    asio::ip::tcp::resolver resolver;

    std::atomic<bool> alive{true};  // false once logged out (callbacks stop)
    std::atomic<bool> up{false};    // the transport is up (LOGIN_ACK accepted)
    bool closed = false;            // I/O thread only

    std::mutex idMutex;  // guards the fields below
    // Keyed by request id. Whoever erases an entry, OnFrame for a reply or TakeExpired for a
    // time-out, is the one that reports it, so one request is not reported twice.
    std::map<uint16_t, Pending> outstanding;
    uint16_t nextId = 0;

    // I/O thread only.
    std::deque<std::vector<uint8_t>> writes;
    uint8_t lengthWord[4] = {};
    std::vector<uint8_t> readBuf;
};

struct Client {
    DataClientStatusCallback statusCb = nullptr;
    void* statusUser = nullptr;
    DataClientDataCallback dataCb = nullptr;
    void* dataUser = nullptr;

    // Declared before work, sweep and logins: the first two need it when they are constructed, and
    // members are destroyed in reverse order, so the timer and sockets go while the context still
    // exists.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::steady_timer sweep{io};
    std::thread thread;
    std::thread::id threadId;

    std::mutex loginsMutex;
    std::map<int32_t, std::shared_ptr<Login>> logins;
    int32_t nextHandle = 0;

    std::mutex callbackMutex;  // held while a callback runs
    std::atomic<bool> running{true};
};

std::mutex g_apiMutex;  // guards g_client (not held during callbacks)
std::shared_ptr<Client> g_client;

std::shared_ptr<Client> CurrentClient()
{
    std::lock_guard<std::mutex> lock(g_apiMutex);
    return g_client;
}

std::shared_ptr<Login> FindLogin(Client& c, int32_t handle)
{
    std::lock_guard<std::mutex> lock(c.loginsMutex);
    auto it = c.logins.find(handle);
    return it == c.logins.end() ? nullptr : it->second;
}

// Runs fn under the callback mutex when the login still wants callbacks.
template <typename Fn>
bool Deliver(Login& l, Fn&& fn)
{
    // Both flags are read with the mutex held. Logout and UnInit also take it when they clear a
    // flag, so after that a callback has either finished or is refused here.
    std::lock_guard<std::mutex> lock(l.client.callbackMutex);
    if (!l.alive.load() || !l.client.running.load())
        return false;
    fn();
    return true;
}

void DeliverStatus(Login& l, int32_t status)
{
    Client& c = l.client;
    Deliver(l, [&] { c.statusCb(l.handle, status, 0, 0, c.statusUser); });
}

void DeliverData(Login& l, int32_t kind, uint16_t id, int32_t error, uint16_t type,
                 std::unique_ptr<TDataClientResponse> rsp)
{
    Client& c = l.client;
    // Null for a time-out. When Deliver refuses, rsp still owns the response and frees it on
    // return.
    TDataClientResponse* raw = rsp.get();
    if (Deliver(l, [&] { c.dataCb(l.handle, kind, id, error, type, raw, c.dataUser); }))
        rsp.release();  // the callee owns it now
}

// Takes every outstanding request whose deadline passed (all when `all`).
std::vector<std::pair<uint16_t, Pending>> TakeExpired(Login& l, uint64_t now, bool all)
{
    // Entries are removed under idMutex but handed back, so that ReportTimeouts runs the callbacks
    // with the mutex free; a callback that sends on the same login locks it again.
    std::vector<std::pair<uint16_t, Pending>> out;
    std::lock_guard<std::mutex> lock(l.idMutex);
    for (auto it = l.outstanding.begin(); it != l.outstanding.end();) {
        if (all || now >= it->second.deadline) {
            out.emplace_back(*it);
            it = l.outstanding.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void ReportTimeouts(Login& l, bool all)
{
    for (auto& [id, p] : TakeExpired(l, GetTickCount64(), all))
        DeliverData(l, 1, id, 3, p.messageType, nullptr);
}

// I/O thread: ends the connection once; status 1 before the transport came up, else 2.
void CloseLogin(const std::shared_ptr<Login>& l)
{
    if (l->closed)
        return;
    // The resolve, read and write handlers cut short below still run later; they see this flag and
    // return, so the end is reported once.
    l->closed = true;
    // Cleared before the callbacks below, so that a SendAsync made from one of them returns -1.
    // The old value picks the status.
    const bool wasUp = l->up.exchange(false);
    asio::error_code ignored;
    l->resolver.cancel();
    l->socket.close(ignored);
    l->writes.clear();
    ReportTimeouts(*l, true);
    DeliverStatus(*l, wasUp ? 2 : 1);
}

void StartWrite(const std::shared_ptr<Login>& l);

void QueueWrite(const std::shared_ptr<Login>& l, std::vector<uint8_t> bytes)
{
    if (l->closed)
        return;
    // A non-empty queue means a write is in flight, and its completion handler starts the next
    // one. A second async_write on the socket meanwhile could mix the bytes of two frames.
    const bool idle = l->writes.empty();
    l->writes.push_back(std::move(bytes));
    if (idle)
        StartWrite(l);
}

void StartWrite(const std::shared_ptr<Login>& l)
{
    // The front vector stays queued until the write ends, because asio::buffer only refers to its
    // bytes; push_back on a deque leaves that element where it is.
    asio::async_write(l->socket, asio::buffer(l->writes.front()), [l](const asio::error_code& ec, size_t) {
        if (l->closed)
            return;
        if (ec) {
            CloseLogin(l);
            return;
        }
        l->writes.pop_front();
        if (!l->writes.empty())
            StartWrite(l);
    });
}

void OnFrame(const std::shared_ptr<Login>& l, Frame& f)
{
    // Until the login is accepted, a LOGIN_ACK with result 0 is the only frame that keeps the
    // connection. In the other cases up is still false, so CloseLogin reports status 1.
    if (!l->up.load()) {
        if (f.kind != dataclient::kFrameLoginAck) {
            CloseLogin(l);
            return;
        }
        if (f.result != 0) {
            CloseLogin(l);  // refused: status 1
            return;
        }
        // Set before the callback, so that the user can already send from within status 0.
        l->up.store(true);
        DeliverStatus(*l, 0);
        return;
    }
    if (f.kind != dataclient::kFrameResponse && f.kind != dataclient::kFramePush) {
        CloseLogin(l);
        return;
    }
    // A push answers no request and skips this lookup. The lock ends with the block, before
    // DeliverData, so that the data callback can call SendAsync.
    if (f.kind == dataclient::kFrameResponse) {
        std::lock_guard<std::mutex> lock(l->idMutex);
        auto it = l->outstanding.find(f.id);
        if (it == l->outstanding.end())
            return;  // timed out already, or never asked for: dropped
        l->outstanding.erase(it);
    }
    auto rsp = std::make_unique<TDataClientResponse>();
    rsp->body = std::move(f.body);
    rsp->units = std::move(f.units);
    const bool push = f.kind == dataclient::kFramePush;
    DeliverData(*l, push ? 2 : 0, push ? 0 : f.id, f.result, f.messageType, std::move(rsp));
}

void ReadFrame(const std::shared_ptr<Login>& l)
{
    asio::async_read(l->socket, asio::buffer(l->lengthWord), [l](const asio::error_code& ec, size_t) {
        if (l->closed)
            return;
        uint32_t n = 0;
        std::memcpy(&n, l->lengthWord, 4);
        // Zero is refused because a frame has at least its kind byte. The upper limit is checked
        // before n sizes readBuf, so a bad length does not become an allocation.
        if (ec || n == 0 || n > kDataClientMaxFrame) {
            CloseLogin(l);
            return;
        }
        l->readBuf.resize(n);
        asio::async_read(l->socket, asio::buffer(l->readBuf), [l](const asio::error_code& ec2, size_t) {
            if (l->closed)
                return;
            Frame f;
            if (ec2 || !dataclient::DecodeFrame(l->readBuf.data(), l->readBuf.size(), f)) {
                CloseLogin(l);
                return;
            }
            OnFrame(l, f);
            // OnFrame may have closed the login. The next read starts only after it returns, so
            // readBuf is not refilled while a frame is being handled.
            if (!l->closed)
                ReadFrame(l);
        });
    });
}

void StartLogin(const std::shared_ptr<Login>& l)
{
    // UnInit can find the login in the map and close it before this handler runs.
    if (l->closed)
        return;
    l->resolver.async_resolve(
        l->address, std::to_string(l->port),
        [l](const asio::error_code& ec, const asio::ip::tcp::resolver::results_type& results) {
            if (l->closed)
                return;
            if (ec) {
                CloseLogin(l);
                return;
            }
            asio::async_connect(l->socket, results, [l](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
                if (l->closed)
                    return;
                if (ec2) {
                    CloseLogin(l);
                    return;
                }
                std::vector<uint8_t> bytes;
                // No limit can be exceeded here, since DataClientApi_Login refuses texts above
                // 65535 bytes. The frame's copy of the password is overwritten next, so encoding
                // has to come first.
                dataclient::EncodeFrame(l->loginFrame, bytes);
                l->loginFrame.password.assign(l->loginFrame.password.size(), '\0');
                QueueWrite(l, std::move(bytes));
                ReadFrame(l);
            });
        });
}

void Sweep(const std::shared_ptr<Client>& c)
{
    // A copy, so that loginsMutex is free while callbacks run: one that calls DataClientApi_Logout
    // locks it. The shared pointers keep a login alive if it is erased meanwhile.
    std::vector<std::shared_ptr<Login>> all;
    {
        std::lock_guard<std::mutex> lock(c->loginsMutex);
        for (auto& [h, l] : c->logins)
            all.push_back(l);
    }
    for (auto& l : all)
        ReportTimeouts(*l, false);
    // Counted from the end of this pass, so a time-out is reported up to about 10 ms after its
    // deadline, plus the time other handlers take.
    c->sweep.expires_after(std::chrono::milliseconds(kSweepMs));
    c->sweep.async_wait([c](const asio::error_code& ec) {
        // A sweep already due when UnInit cancels the timer ends here instead of arming it again.
        if (!ec && c->running.load())
            Sweep(c);
    });
}

bool OnLibraryThread(const Client& c) { return std::this_thread::get_id() == c.threadId; }

}  // namespace

int DataClientApi_Init(DataClientStatusCallback status, void* statusUser, DataClientDataCallback data,
                       void* dataUser)
{
    if (!status || !data)
        return -1;
    std::lock_guard<std::mutex> lock(g_apiMutex);
    if (g_client)
        return -1;
    auto c = std::make_shared<Client>();
    c->statusCb = status;
    c->statusUser = statusUser;
    c->dataCb = data;
    c->dataUser = dataUser;
    // Queued before the thread starts. The callback pointers are set by now and do not change
    // afterwards, so the library thread reads them without a lock.
    asio::post(c->io, [c] { Sweep(c); });
    c->thread = std::thread([raw = c.get()] { raw->io.run(); });
    // Written before g_client is published, so Logout, which reaches the client through
    // g_apiMutex, sees the final value.
    c->threadId = c->thread.get_id();
    g_client = c;
    return 0;
}

void DataClientApi_UnInit()
{
    std::shared_ptr<Client> c;
    {
        std::lock_guard<std::mutex> lock(g_apiMutex);
        // Moved out so that g_apiMutex is free during the waits below: a running callback may need
        // it for its own library call, and waiting for that callback with the mutex held would
        // deadlock.
        c = std::move(g_client);
    }
    if (!c)
        return;
    {
        std::lock_guard<std::mutex> lock(c->callbackMutex);  // waits for a running callback
        c->running.store(false);
    }
    // Posted because CloseLogin changes state that belongs to the I/O thread. With the timer
    // cancelled and the work guard reset, run() returns once the remaining handlers are done, and
    // the join ends.
    asio::post(c->io, [c] {
        std::lock_guard<std::mutex> lock(c->loginsMutex);
        for (auto& [h, l] : c->logins) {
            l->alive.store(false);
            CloseLogin(l);
        }
        c->logins.clear();
        c->sweep.cancel();
        c->work.reset();
    });
    if (c->thread.joinable())
        c->thread.join();
}

int32_t DataClientApi_Login(const char* address, uint16_t port, int reserved, const char* user,
                            const char* password, int mode)
{
    std::shared_ptr<Client> c = CurrentClient();
    if (!c || !address || !*address)
        return -1;
    auto l = std::make_shared<Login>(*c, c->io);
    l->address = address;
    l->port = port;
    l->loginFrame.kind = dataclient::kFrameLogin;
    l->loginFrame.user = user ? user : "";
    l->loginFrame.password = password ? password : "";
    // Only the low 8 bits travel: 256 is sent as 0.
    l->loginFrame.reserved = static_cast<uint8_t>(reserved);
    l->loginFrame.mode = static_cast<uint8_t>(mode);
    if (l->loginFrame.user.size() > 0xFFFF || l->loginFrame.password.size() > 0xFFFF)
        return -1;
    {
        std::lock_guard<std::mutex> lock(c->loginsMutex);
        l->handle = c->nextHandle;
        // Handles count up from 0 and go back to 0 after INT32_MAX, so they are not negative and
        // -1 stays free for failure.
        c->nextHandle = c->nextHandle == INT32_MAX ? 0 : c->nextHandle + 1;
        c->logins[l->handle] = l;
    }
    // The map entry exists before the start is posted, so a callback can already use the handle.
    // The status callback may even run before this function returns.
    asio::post(c->io, [l] { StartLogin(l); });
    return l->handle;
}

int DataClientApi_Logout(int32_t login)
{
    std::shared_ptr<Client> c = CurrentClient();
    if (!c)
        return -1;
    std::shared_ptr<Login> l;
    {
        std::lock_guard<std::mutex> lock(c->loginsMutex);
        auto it = c->logins.find(login);
        if (it == c->logins.end())
            return -1;
        l = it->second;
        c->logins.erase(it);
    }
    l->alive.store(false);
    // On the library thread this call comes from inside a callback, which already holds
    // callbackMutex; locking a std::mutex twice on one thread would deadlock.
    if (!OnLibraryThread(*c))
        std::lock_guard<std::mutex> wait(c->callbackMutex);  // a running callback ends first
    // The socket may close after this function returns. No status follows, because alive is
    // already false.
    asio::post(c->io, [l] { CloseLogin(l); });
    return 0;
}

int32_t DataClientApi_SendAsync(int32_t login, uint16_t messageType, const char* body, int length,
                                const TPacketHeadExUnit* units, uint16_t unitCount, bool needResponse,
                                int timeoutMs)
{
    std::shared_ptr<Client> c = CurrentClient();
    if (!c || length < 0 || static_cast<uint32_t>(length) > kDataClientMaxBody || (length > 0 && !body) ||
        unitCount > kDataClientMaxUnits || (unitCount > 0 && !units))
        return -1;
    std::shared_ptr<Login> l = FindLogin(*c, login);
    if (!l || !l->up.load())
        return -1;
    Frame f;
    f.kind = dataclient::kFrameRequest;
    f.messageType = messageType;
    f.needResponse = needResponse;
    f.body.assign(body ? body : "", static_cast<size_t>(length));
    for (uint16_t i = 0; i < unitCount; ++i) {
        if (units[i].length > 0 && !units[i].value)
            return -1;
        f.units.push_back({units[i].type,
                           std::string(static_cast<const char*>(units[i].value ? units[i].value : ""), units[i].length)});
    }
    {
        std::lock_guard<std::mutex> lock(l->idMutex);
        if (needResponse) {
            int tries = 0;
            // Skips ids still waiting for a reply. With nextId 65535 and both 65535 and 0
            // outstanding, the 16-bit counter wraps to 0, then stops at 1: this request gets 1 and
            // nextId becomes 2. After 65536 steps every id has been tried.
            while (l->outstanding.count(l->nextId) && tries < 0x10000) {
                ++l->nextId;
                ++tries;
            }
            if (tries == 0x10000)
                return -1;
        }
        f.id = l->nextId++;
        if (needResponse) {
            // Recorded before the bytes are posted, else a fast reply would find no entry and be
            // dropped. The deadline counts from this call, so time spent in the write queue is
            // part of it.
            Pending p;
            p.messageType = messageType;
            p.deadline = GetTickCount64() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
            l->outstanding[f.id] = p;
        }
    }
    std::vector<uint8_t> bytes;
    if (!dataclient::EncodeFrame(f, bytes)) {
        std::lock_guard<std::mutex> lock(l->idMutex);
        l->outstanding.erase(f.id);
        return -1;
    }
    // The queue and socket belong to the I/O thread, so the bytes are moved there. The reply may
    // be delivered before the caller has the returned id.
    asio::post(c->io, [l, b = std::move(bytes)]() mutable { QueueWrite(l, std::move(b)); });
    return f.id;
}

const char* DataClientApi_GetResponseByHandle(DataClientResponseHandle response, unsigned& length)
{
    length = 0;
    if (!response || response->body.empty())
        return nullptr;
    // The pointer returned below leads into the response and is valid until the handle is
    // destroyed. The body may contain zero bytes, so callers must go by the length.
    length = static_cast<unsigned>(response->body.size());
    return response->body.data();
}

TPacketHeadExUnit* DataClientApi_GetPacketHeadExByHandle(DataClientResponseHandle response, uint16_t& count)
{
    count = 0;
    if (!response || response->units.empty())
        return nullptr;
    // One block: the unit array, then every value.
    const size_t n = response->units.size();
    // With 16-byte units, two values of 2 and 6 bytes need 2 * 16 + 8 = 40 bytes: units at 0 and
    // 16, values at 32 and 34. The array comes first to stay aligned; the values are packed, so
    // read integers from them with memcpy.
    size_t bytes = n * sizeof(TPacketHeadExUnit);
    for (const auto& u : response->units)
        bytes += u.value.size();
    char* block = new char[bytes];
    auto* out = reinterpret_cast<TPacketHeadExUnit*>(block);
    char* values = block + n * sizeof(TPacketHeadExUnit);
    for (size_t i = 0; i < n; ++i) {
        const auto& u = response->units[i];
        std::memcpy(values, u.value.data(), u.value.size());
        new (&out[i]) TPacketHeadExUnit{u.type, static_cast<uint16_t>(u.value.size()), values};
        values += u.value.size();
    }
    count = static_cast<uint16_t>(n);
    return out;
}

void DataClientApi_DestroyResponseHandle(DataClientResponseHandle response) { delete response; }

// The cast matches the new char[] that made the block; deleting it as units would not.
void DataClientApi_ReleaseHeadEx(TPacketHeadExUnit* units) { delete[] reinterpret_cast<char*>(units); }
