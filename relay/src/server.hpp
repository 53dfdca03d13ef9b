// The HTTP side: accepts connections, reads requests with timeouts and bounds, answers them from
// the store, and keeps the event streams. Runs on one network thread; the store's threads hand
// their results back to it.
#pragma once

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "config.hpp"
#include "record_store.hpp"

namespace relay {

class Server {
public:
    Server(const Config& config, boost::asio::io_context& io, RecordStore& store);
    ~Server();

    // Binds and starts accepting; false with a reason when it cannot.
    bool start(std::string& error);
    void stop();
    std::uint16_t port() const;
    bool tls() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace relay
