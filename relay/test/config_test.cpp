/*
 * Pins down what parse_args makes of a command line: the defaults, both ways of writing a flag,
 * the refusals and the help text. The tests go through parse, which builds an argv, and look at
 * either the config or the message and exit_ok. parse_duration is also tested on its own.
 */
#include "config.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

// Puts a program name in slot 0, ahead of the flags. args is taken by value, so the pointers in
// argv are to writable strings that live until parse_args returns.
ParseResult parse(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("lumora-relay")};
    for (auto& a : args) argv.push_back(a.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(Config, DefaultsServeLoopback) {
    auto r = parse({});
    ASSERT_TRUE(r.config);
    EXPECT_EQ(r.config->listen, "127.0.0.1");
    EXPECT_EQ(r.config->port, 8787);
    EXPECT_EQ(r.config->base, "/api/desk");
    EXPECT_EQ(r.config->origins, std::vector<std::string>{"lumora://app"});
    EXPECT_EQ(r.config->keep_records, 5000u);
    EXPECT_EQ(r.config->keep_age, std::chrono::hours(24 * 30));
    EXPECT_EQ(r.config->keepalive, std::chrono::seconds(15));
    EXPECT_NE(r.config->data_dir.find("lumora-relay"), std::string::npos);
}

TEST(Config, ReadsFlagsInBothForms) {
    auto r = parse({"--port=0", "--listen", "::1", "--origin", "https://desk.example",
                    "--keep-age", "2s", "--keepalive=250ms", "--rate", "0.5", "--base", "/x/"});
    ASSERT_TRUE(r.config) << r.message;
    EXPECT_EQ(r.config->port, 0);
    EXPECT_EQ(r.config->listen, "::1");
    // A given origin joins the default one instead of replacing it, which makes two.
    EXPECT_EQ(r.config->origins.size(), 2u);
    EXPECT_EQ(r.config->keep_age, std::chrono::seconds(2));
    EXPECT_EQ(r.config->keepalive, std::chrono::milliseconds(250));
    EXPECT_DOUBLE_EQ(r.config->rate, 0.5);
    // The trailing slash of "/x/" is dropped.
    EXPECT_EQ(r.config->base, "/x");
    EXPECT_TRUE(r.config->trusted_proxies.empty());
    auto proxied = parse({"--trusted-proxy", "10.0.0.0/8", "--trusted-proxy=::1"});
    ASSERT_TRUE(proxied.config) << proxied.message;
    EXPECT_EQ(proxied.config->trusted_proxies.size(), 2u);
}

TEST(Config, RefusesBadFlags) {
    // Each entry is a command line of its own, so one refusal cannot hide another. Several sit
    // just past a limit: 70000 is above the highest port, 65535, and /40 is longer than an IPv4
    // address's 32 bits.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--port", "70000"}, {"--port"}, {"--nope", "1"}, {"--keep-age", "3w"},
             {"--keep-age", "0s"}, {"--rate", "-1"}, {"--tls-cert", "a.pem"},
             {"--base", "api"}, {"--max-body", "1"}, {"--keep-records", "0"},
             {"--trusted-proxy", "10.0.0.0/40"}, {"--trusted-proxy", "proxy.example"},
             {"--connections-per-network", "0"}, {"--answer-memory", "1000"},
             {"--new-channels", "0"}, {"--redis-high-water", "101"},
             {"--stream-send-buffer", "1024"},
             {"--accept-log", "--store", "redis://127.0.0.1:6379/0"}}) {
        auto r = parse(args);
        EXPECT_FALSE(r.config) << args[0];
        EXPECT_FALSE(r.exit_ok);
        EXPECT_FALSE(r.message.empty());
    }
    // Help gives a message as a refusal does; exit_ok is what tells the two apart.
    auto help = parse({"--help"});
    EXPECT_TRUE(help.exit_ok);
    EXPECT_NE(help.message.find("--data"), std::string::npos);
    EXPECT_NE(help.message.find("--trusted-proxy"), std::string::npos);
}

TEST(Config, Durations) {
    // A bare number counts milliseconds.
    EXPECT_EQ(parse_duration("150"), std::chrono::milliseconds(150));
    EXPECT_EQ(parse_duration("5m"), std::chrono::minutes(5));
    // 30 days of 24 hours make 720 hours.
    EXPECT_EQ(parse_duration("30d"), std::chrono::hours(720));
    EXPECT_FALSE(parse_duration(""));
    EXPECT_FALSE(parse_duration("s"));
    EXPECT_FALSE(parse_duration("1.5s"));
}

}  // namespace
}  // namespace relay
