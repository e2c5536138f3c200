// The byte-exact form in which stores up to version 6 kept the user-info, read back by the
// migrations with a reader written for it: every value comes back with the bytes it went in
// with, and damaged texts are refused.

#include "store/stored_user_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wrenly {
namespace {

TEST(StoredUserInfoTest, EveryValueComesBackWithItsBytes) {
    struct Case {
        const char* name;
        std::string value;
        const char* json;  // the value's JSON form; nullptr when it is an array of bytes
    };
    const std::vector<Case> cases = {
        {"plain", "echo clicked", R"("echo clicked")"},
        {"empty", "", R"("")"},
        {"escapes", "a\"b\\c\b\f\n\r\t/", R"("a\"b\\c\b\f\n\r\t/")"},
        {"control characters", std::string("\x01\x1f\x7f", 3),
         R"("\u0001\u001f)"
         "\x7f\""},
        {"UTF-8", "caf\xc3\xa9 \xf0\x9f\x94\x94", "\"caf\xc3\xa9 \xf0\x9f\x94\x94\""},
        {"a NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"a byte that is not UTF-8", "ls caf\xe9.txt", nullptr},
        {"a truncated sequence", "\xc3", nullptr},
        {"an encoded surrogate", "\xed\xa0\x80", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserInfo userInfo = {{"command", c.value}, {"groupID", "g"}};
        std::string encoded = encodeUserInfo(userInfo);
        if (c.json != nullptr) {
            EXPECT_EQ(encoded, std::string(R"({"command":)") + c.json + R"(,"groupID":"g"})");
        } else {
            nlohmann::json bytes = nlohmann::json::array();
            for (char byte : c.value) bytes.push_back(static_cast<unsigned char>(byte));
            EXPECT_EQ(nlohmann::json::parse(encoded)["command"], bytes) << encoded;
        }
        EXPECT_TRUE(nlohmann::json::accept(encoded)) << encoded;
        EXPECT_EQ(decodeUserInfo(encoded), userInfo) << encoded;
    }
}

TEST(StoredUserInfoTest, ReadsWhatAJsonWriterWrote) {
    struct Case {
        const char* json;
        UserInfo expected;
    };
    const std::vector<Case> cases = {
        {"{}", {}},
        {" { \"a\" : \"b\" , \"c\":[ 104 , 105 ] } ", {{"a", "b"}, {"c", "hi"}}},
        {R"({"a":"\u00e9\ud83d\udd14\/"})", {{"a", "\xc3\xa9\xf0\x9f\x94\x94/"}}},
        {R"({"a":[]})", {{"a", ""}}},
        // As 0.1.0's writer left a byte that was not UTF-8.
        {"{\"groupID\":\"caf\xef\xbf\xbd\"}", {{"groupID", "caf\xef\xbf\xbd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeUserInfo(c.json), c.expected);
    }
}

TEST(StoredUserInfoTest, DamagedTextsAreRefused) {
    const std::vector<std::string> damaged = {
        "",
        "[]",
        "\"text\"",
        "{",
        R"({"a":"b")",
        R"({"a":"b"} x)",
        R"({"a":1})",
        R"({"a":null})",
        R"({"a":{"b":"c"}})",
        R"({"a":[256]})",
        R"({"a":[-1]})",
        R"({"a":[1.5]})",
        R"({"a":["x"]})",
        R"({"a":[1,]})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud83d"})",
        R"({"a":"\ud83dx"})",
        "{\"a\":\"tab\tinside\"}",
        R"({a:"b"})",
        R"({"a":"b",})",
        // A key that is not UTF-8 could not be written back as JSON.
        "{\"a\xff\":\"b\"}",
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodeUserInfo(text), std::nullopt);
    }
}

}  // namespace
}  // namespace wrenly
