// A loopback data server on the data-client wire (dataclient/DataClient.h),
// for tests and manual runs.
//
// It listens on 127.0.0.1 (a given port, or one the OS picks) and answers:
//   LOGIN      LOGIN_ACK with the configured result (0 accepts; anything else
//              refuses and closes the connection)
//   REQUEST    of the heartbeat type (0x100): an empty RESPONSE, error 0;
//              of a configured type (SetReply): its body and error, compressed
//              (unit 5) and/or framed (unit 11, the data server's frame) when
//              configured, after its delay (real time);
//              of a type with a handler (SetHandler): whatever the handler
//              answers for that request (it takes precedence over SetReply);
//              of any other type: an empty RESPONSE, error 0.
//              A request without need response is never answered.
//              A request carrying a subscribe unit (type 2) subscribes its
//              connection to its message type with that key; a cancel unit
//              (type 3) ends that subscription.
// Pushes (Push) go to every connection subscribed to the message type, with
// the key in a type-4 unit when one is given; PushResubscribe sends error 26.
// Silence (SetSilent) stops every answer (login, heartbeat, requests) while
// the connections stay open; DropConnections closes them all.
//
// Several servers may run in one process (an election); each has its own I/O
// thread. Every call is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace datasim {

inline constexpr uint16_t kHeartBeatType = 0x100;
inline constexpr int32_t kResubscribeError = 26;

struct Reply {
    std::string body;
    int32_t error = 0;
    bool compress = false;
    bool framed = false;
    unsigned delayMs = 0;
};

// One request the server received.
struct Received {
    uint16_t id = 0;
    uint16_t type = 0;
    bool needResponse = false;
    std::vector<std::pair<uint16_t, std::string>> units;
    std::string body;
};

class DataSimServer {
public:
    explicit DataSimServer(uint16_t port = 0);
    ~DataSimServer();
    DataSimServer(const DataSimServer&) = delete;
    DataSimServer& operator=(const DataSimServer&) = delete;

    uint16_t Port() const;

    void SetReply(uint16_t type, Reply reply);
    // Answers every request of `type` from its contents (request text, units).
    // Runs on the server's I/O thread without the server's lock held; an empty
    // handler removes the one of that type.
    using Handler = std::function<Reply(const Received&)>;
    void SetHandler(uint16_t type, Handler handler);
    // The handler of `type` (empty when none).
    Handler GetHandler(uint16_t type) const;
    void SetLoginResult(int32_t result);
    void SetSilent(bool on);
    void DropConnections();
    // Push to the subscribers of `type` (key: the type-4 unit, none when empty).
    void Push(uint16_t type, const std::string& key, const std::string& body, int32_t error = 0);
    void PushResubscribe(uint16_t type) { Push(type, "", "", kResubscribeError); }

    size_t Logins() const;       // accepted logins
    size_t Connections() const;  // open connections
    size_t RequestCount(uint16_t type) const;
    size_t SubscriberCount(uint16_t type) const;  // subscriptions of open connections
    std::vector<Received> Requests() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// Loads "<hex message type>.csv" files of a folder as configured replies: the
// first line "name:type,..." (type: int, uint, double or text), every further
// line a row, encoded as one result set. False when a file cannot be read or
// encoded.
bool LoadFixtures(const std::string& folder, DataSimServer& server, bool compress, bool framed);

}  // namespace datasim
