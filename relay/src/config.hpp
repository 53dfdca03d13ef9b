// Command-line settings of the relay. Every default fits a desk office on loopback.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proxy.hpp"

namespace relay {

using Ms = std::chrono::milliseconds;

struct Config {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 8787;
    std::string base = "/api/desk";
    std::string data_dir;  // empty: $XDG_DATA_HOME/lumora-relay
    std::string tls_cert;
    std::string tls_key;
    std::vector<std::string> origins = {"lumora://app"};
    // Reverse proxies whose X-Forwarded-For names the client, so per-network limits apply to
    // the clients behind them.
    std::vector<Cidr> trusted_proxies;

    // Per network (IPv4 /24, IPv6 /64). 50 screens plus their add-ons polling every 1.5 s
    // make about 70 requests a second; a reconnect storm after a restart doubles that.
    double rate = 200;          // requests per second, sustained
    double burst = 400;         // requests at once
    int streams_per_network = 200;
    // New channels per network an hour: a desk opens one when it starts or moves.
    double new_channels = 1000;
    int max_connections = 16384;
    // Connections of one network; the rest are shared out among the others.
    int connections_per_network = 1024;

    std::size_t keep_records = 5000;  // per channel
    Ms keep_age = std::chrono::hours(24 * 30);
    Ms sweep_every = std::chrono::minutes(1);

    Ms keepalive = std::chrono::seconds(15);
    Ms stream_max_age = std::chrono::minutes(5);
    Ms header_timeout = std::chrono::seconds(10);
    Ms body_timeout = std::chrono::seconds(10);
    Ms idle_timeout = std::chrono::seconds(60);
    Ms write_timeout = std::chrono::seconds(30);

    std::size_t max_body = 40 * 1024;            // bytes of one posted envelope: the app's largest is about 27 KB
    std::size_t max_stream_backlog = 4 << 20;    // bytes queued for one slow stream
    std::size_t stream_send_buffer = 128 << 10;  // a stream socket's send buffer (Linux doubles it)
    // Pages of answers waiting for their clients to read them, in all; one network may hold an
    // eighth of it.
    std::size_t answer_memory = 128 << 20;
    std::size_t presence_per_channel = 512;
    std::size_t presence_total = 262144;

    bool stats = false;  // print store counters at exit
    bool accept_log = false;  // start from what a damaged SQLite log holds

    // Empty: SQLite in data_dir. Otherwise redis://host:port/db, shared with other instances.
    std::string store;
    std::string redis_password_file;
    bool redis_weak_durability = false;  // accept a Redis that may lose acknowledged records
    double redis_high_water = 90;  // percent of maxmemory above which new channels are refused
};

struct ParseResult {
    std::optional<Config> config;  // empty on error or when only help/version was asked
    std::string message;           // error text, or the help/version text
    bool exit_ok = false;          // message is help/version, not an error
};

ParseResult parse_args(int argc, char** argv);

// "150ms", "15s", "5m", "2h", "30d", or a bare number of milliseconds.
std::optional<Ms> parse_duration(const std::string& text);

std::string default_data_dir();

std::string usage();

}  // namespace relay
