#include "request.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

const std::string kCh = "0123456789abcdef0123456789abcdef";

struct Case {
    const char* method;
    std::string target;
    Route route;
    std::int64_t after = 0;
    std::string member = "";
};

TEST(Classify, ReadsEveryRequestForm) {
    const Case cases[] = {
        {"POST", "/api/desk?d=" + kCh, Route::post},
        {"POST", "/api/desk/?d=" + kCh, Route::post},
        {"GET", "/api/desk?d=" + kCh + "&after=41", Route::records, 41},
        {"GET", "/api/desk?d=" + kCh, Route::records, 0},
        {"GET", "/api/desk?after=007&d=" + kCh, Route::records, 7},
        {"GET", "/api/desk?d=" + kCh + "&stream=1&after=5", Route::stream, 5},
        {"GET", "/api/desk?d=" + kCh + "&stream=0&after=5", Route::records, 5},
        {"GET", "/api/desk?d=" + kCh + "&m=00AAbb&online=1", Route::presence, 0, "00aabb"},
        {"GET", "/api/desk?d=" + kCh + "&m=&online=1", Route::presence, 0, ""},
        {"GET", "/api/desk?d=" + kCh + "&online=1", Route::presence, 0, ""},
        {"GET", "/api/desk?d=" + kCh + "&after=3&_=123", Route::records, 3},
        {"GET", "/api/desk?d=" + kCh + "&after=99999999999999999999999", Route::records,
         INT64_MAX},
        {"GET", "/api/desk?d=%30123456789abcdef0123456789abcdef", Route::records, 0},
        {"OPTIONS", "/api/desk?d=" + kCh, Route::preflight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        Request r = classify(c.method, c.target, "/api/desk");
        EXPECT_EQ(r.route, c.route) << r.why;
        if (c.route != Route::preflight) EXPECT_EQ(r.channel, kCh);
        EXPECT_EQ(r.after, c.after);
        EXPECT_EQ(r.member, c.member);
    }
}

TEST(Classify, RefusesWhatItCannotUse) {
    const std::pair<const char*, std::string> cases[] = {
        {"GET", "/api/desk?d=0123456789ABCDEF0123456789abcdef"},   // upper case
        {"GET", "/api/desk?d=0123456789abcdef0123456789abcde"},    // 31 digits
        {"GET", "/api/desk?d=0123456789abcdef0123456789abcdef0"},  // 33 digits
        {"GET", "/api/desk?d=0123456789abcdef0123456789abcdeg"},
        {"GET", "/api/desk"},
        {"GET", "/api/desk?d=" + kCh + "&after=-1"},
        {"GET", "/api/desk?d=" + kCh + "&after=1.5"},
        {"GET", "/api/desk?d=" + kCh + "&after="},
        {"GET", "/api/desk?d=" + kCh + "&after=%2B1"},
        {"GET", "/api/desk?d=" + kCh + "&stream=1&after=x"},
        {"GET", "/api/desk?d=" + kCh + "&m=0123456789abcdef0&online=1"},  // 17 digits
        {"GET", "/api/desk?d=" + kCh + "&m=xyz&online=1"},
        {"GET", "/api/desk?d=%zz"},
        {"GET", "/api/desk?d=" + kCh + "%"},
        {"GET", "/api/desks?d=" + kCh},
        {"GET", "/?d=" + kCh},
        {"GET", "/api/desk/x?d=" + kCh},
        {"PUT", "/api/desk?d=" + kCh},
        {"DELETE", "/api/desk?d=" + kCh},
        {"HEAD", "/api/desk?d=" + kCh},
        {"OPTIONS", "/elsewhere"},
    };
    for (const auto& [method, target] : cases) {
        SCOPED_TRACE(std::string(method) + " " + target);
        Request r = classify(method, target, "/api/desk");
        EXPECT_EQ(r.route, Route::bad);
        EXPECT_STRNE(r.why, "");
    }
}

TEST(Classify, FirstValueOfARepeatedKeyCounts) {
    Request r = classify("GET", "/api/desk?d=" + kCh + "&after=2&after=9", "/api/desk");
    EXPECT_EQ(r.after, 2);
}

TEST(Framing, OnlyPlainChunkedOrALengthIsRead) {
    struct Case {
        unsigned version;
        std::vector<std::string_view> codings;
        bool length;
        int status;
    };
    const Case cases[] = {
        {11, {}, false, 0},
        {11, {}, true, 0},
        {10, {}, true, 0},
        {11, {"chunked"}, false, 0},
        {11, {" Chunked\t"}, false, 0},
        {11, {"gzip"}, false, 501},
        {11, {"identity"}, false, 501},
        {11, {"chunked, gzip"}, false, 501},
        {11, {"gzip, chunked"}, false, 501},
        {11, {"chunked,chunked"}, false, 501},
        {11, {"chunked", "chunked"}, false, 501},
        {11, {"gzip", "chunked"}, false, 501},
        {11, {""}, false, 501},
        {11, {"chunked"}, true, 400},
        {11, {"gzip"}, true, 400},
        {10, {"chunked"}, false, 400},
    };
    for (const auto& c : cases) {
        std::string trace = std::to_string(c.version) + (c.length ? " +length" : "");
        for (auto v : c.codings) trace += " [" + std::string(v) + "]";
        SCOPED_TRACE(trace);
        Framing f = check_framing(c.version, c.codings, c.length);
        EXPECT_EQ(f.status, c.status);
        if (c.status) EXPECT_STRNE(f.why, "");
    }
}

TEST(UrlDecode, HandlesEscapesAndBrokenOnes) {
    std::string out;
    EXPECT_TRUE(url_decode("a%20b+c", out));
    EXPECT_EQ(out, "a b c");
    EXPECT_FALSE(url_decode("%2", out));
    EXPECT_FALSE(url_decode("%", out));
    EXPECT_FALSE(url_decode("%g0", out));
}

}  // namespace
}  // namespace relay
