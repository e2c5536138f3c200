// The reader of the agent's remote socket: what another machine may send is data for one
// notification; everything else, and every request that is malformed, too long or of another
// version, is refused with a reason.

#include "agent/remote_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wrenly {
namespace {

// Gives each optional field of a post a value of its own, so a field that is dropped or stored
// under another shows up as a mismatch. The refusal cases further down vary these same fields.
TEST(RemoteProtocolTest, ReadsAFullPost) {
    std::string refusal;
    // The adjacent raw literals join into one JSON object on a single line, with no newline
    // between the pieces.
    std::optional<RemoteRequest> request = readRemoteRequest(
        R"({"version":1,"request":"post","host":"build1.example.org","title":"T","subtitle":"S","message":"m",)"
        R"("sound":"bell","group":"deploy","urgency":"critical","timeout":0,"icon":"dialog-information",)"
        R"("actions":["Deploy","Cancel"],"open":"https://example.org/job/7"})",
        refusal);
    // An assertion and not an expectation, because the lines below dereference the optional. The
    // refusal is printed, so a failure says why the reader turned the request down.
    ASSERT_TRUE(request) << refusal;
    EXPECT_EQ(request->kind, RemoteRequest::Kind::post);
    EXPECT_EQ(request->host, "build1.example.org");
    EXPECT_EQ(request->title, "T");
    EXPECT_EQ(request->subtitle, "S");
    EXPECT_EQ(request->message, "m");
    EXPECT_EQ(request->soundName, "bell");
    EXPECT_EQ(request->group, "deploy");
    EXPECT_EQ(request->urgency, Urgency::critical);
    // Zero is a timeout the reader accepts and hands on as it is; one step lower, -1, is among the
    // refusals below.
    EXPECT_EQ(request->displaySeconds, 0u);
    EXPECT_EQ(request->icon, "dialog-information");
    // The buttons keep the order in which the request lists them.
    EXPECT_EQ(request->actions, (std::vector<std::string>{"Deploy", "Cancel"}));
    EXPECT_EQ(request->open, "https://example.org/job/7");
}

// Only the scheme is rewritten: "HTTPs" becomes "https", while the capitals in "Example.org" and
// "/A" stay, since the case of a path can matter to the server that gets it.
TEST(RemoteProtocolTest, WritesAUrlsSchemeInLowerCase) {
    std::string refusal;
    auto request = readRemoteRequest(
        R"({"version":1,"request":"post","host":"h","message":"m","open":"HTTPs://Example.org/A"})", refusal);
    ASSERT_TRUE(request) << refusal;
    EXPECT_EQ(request->open, "https://Example.org/A");
}

TEST(RemoteProtocolTest, ReadsWithdrawalsAndSubscriptions) {
    std::string refusal;
    auto withdrawal = readRemoteRequest(R"({"version":1,"request":"withdraw","host":"h","group":"g"})", refusal);
    ASSERT_TRUE(withdrawal) << refusal;
    EXPECT_EQ(withdrawal->kind, RemoteRequest::Kind::withdraw);
    EXPECT_EQ(withdrawal->group, "g");
    // Leaving out "group" is valid and leaves the field unset, which a caller can tell apart from
    // a withdrawal that names a group such as "g" above.
    auto every = readRemoteRequest(R"({"version":1,"request":"withdraw","host":"h"})", refusal);
    ASSERT_TRUE(every) << refusal;
    EXPECT_FALSE(every->group);
    // A subscription is told by its "id" alone. It carries no "host", and the refusals below show
    // that adding one makes it an unknown field.
    auto subscription = readRemoteRequest(R"({"version":1,"request":"subscribe-outcome","id":42})", refusal);
    ASSERT_TRUE(subscription) << refusal;
    EXPECT_EQ(subscription->kind, RemoteRequest::Kind::subscribeOutcome);
    EXPECT_EQ(subscription->identifier, 42);
}

// Each case pairs a line with a fragment of the expected reason. Checking the fragment as well as
// the refusal keeps a case from passing because the reader tripped over something else in the
// line.
TEST(RemoteProtocolTest, RefusesHostileRequests) {
    // Left without its closing brace on purpose: a case appends one more field and the "}" itself,
    // so what it adds is the only thing wrong with an otherwise valid post.
    const std::string post = R"({"version":1,"request":"post","host":"h","message":"m")";
    struct Case {
        std::string line;
        const char* refusalHas;
    };
    // The first title alone has kMostRemoteRequestBytes characters, so the fields around it push
    // the line over the limit. The NUL case passes its length, 15, because a string built from the
    // bare literal would stop at the NUL and lose the brace. The JavaScript case needs the
    // raw-string delimiter x, since its text contains a parenthesis followed by a quote, which
    // would end a plain raw literal early. A version of 1.0 is refused although it equals 1: the
    // number must be written whole.
    const Case cases[] = {
        {post + "," + R"("title":")" + std::string(kMostRemoteRequestBytes, 'x') + "\"}", "longer than 65536"},
        {"", "not a JSON object"},
        {"{\"version\":1,", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"{\"version\":1,\"request\":\"post\",\"host\":\"h\",\"message\":\"\xff\"}", "not UTF-8"},
        {std::string("{\"version\":1,\0}", 15), "not UTF-8"},
        {R"({"request":"post","host":"h","message":"m"})", "no \"version\""},
        {R"({"version":2,"request":"post","host":"h","message":"m"})", "version 2"},
        {R"({"version":"1","request":"post","host":"h","message":"m"})", "not a whole number"},
        {R"({"version":1.0,"request":"post","host":"h","message":"m"})", "not a whole number"},
        {R"({"version":1,"request":"run","host":"h"})", "unknown request \"run\""},
        {R"({"version":1,"host":"h","message":"m"})", "names no \"request\""},
        {post + R"(,"colour":"red"})", "unknown field \"colour\""},
        {post + R"(,"command":"rm -rf ~"})", "\"command\" never travels"},
        {post + R"(,"execute":"touch /tmp/x"})", "\"execute\" never travels"},
        {post + R"(,"activate":"org.gnome.Terminal"})", "\"activate\" never travels"},
        {post + R"(,"sender":"org.example.App"})", "\"sender\" never travels"},
        {R"({"version":1,"request":"withdraw","host":"h","sender":"org.example.App"})", "\"sender\" never travels"},
        {post + R"(,"sound":"/home/u/a.oga"})", "never a file"},
        {post + R"(,"sound":"../a"})", "never a file"},
        {post + R"(,"icon":"/usr/share/icons/x.png"})", "never a file"},
        {post + R"(,"open":"file:///etc/passwd"})", "not an http or https URL"},
        {post + R"x(,"open":"javascript:alert(1)"})x", "not an http or https URL"},
        {post + R"(,"open":"https://"})", "not an http or https URL"},
        {post + R"(,"open":"https://example.org/a b"})", "not an http or https URL"},
        {post + R"(,"urgency":"high"})", "\"urgency\""},
        {post + R"(,"timeout":-1})", "\"timeout\""},
        {post + R"(,"timeout":2147484})", "\"timeout\""},
        {post + R"(,"actions":["A,B"]})", "comma"},
        {post + R"(,"actions":["A","A"]})", "twice"},
        {post + R"(,"actions":[""]})", "empty"},
        {post + R"(,"actions":"A"})", "not an array"},
        {post + R"(,"title":7})", "\"title\" is not a string"},
        {R"({"version":1,"request":"post","host":"h"})", "no \"message\""},
        {R"({"version":1,"request":"post","message":"m"})", "\"host\""},
        {R"({"version":1,"request":"post","host":"-h","message":"m"})", "\"host\""},
        {R"({"version":1,"request":"post","host":"a..b","message":"m"})", "\"host\""},
        {R"({"version":1,"request":"post","host":"a/b","message":"m"})", "\"host\""},
        {R"({"version":1,"request":"post","host":"a b","message":"m"})", "\"host\""},
        {R"({"version":1,"request":"subscribe-outcome","id":0})", "\"id\""},
        {R"({"version":1,"request":"subscribe-outcome","id":3,"host":"h"})", "unknown field \"host\""},
    };
    for (const Case& hostile : cases) {
        // Cut to 120 characters so that the oversized case does not flood the output of a failure.
        SCOPED_TRACE(hostile.line.substr(0, 120));
        // Declared anew for each case, so the reason left by an earlier one cannot satisfy the
        // search below.
        std::string refusal;
        EXPECT_FALSE(readRemoteRequest(hostile.line, refusal));
        EXPECT_NE(refusal.find(hostile.refusalHas), std::string::npos) << refusal;
    }
}

// Through the broker, the machine is the topic's: the request's own "host" is ignored, whatever it
// holds, and a "uuid" is needed to know a copy that the broker delivers again.
TEST(RemoteProtocolTest, ReadsBrokerRequestsByTheirUuidIgnoringTheirHost) {
    // A bare field without comma or brace, for use as the last one in a request. Its capitals are
    // there for the lower-case check below.
    const std::string uuid = R"("uuid":"0F8FAD5B-D9CB-469F-A165-70867728950E")";
    std::string refusal;
    auto post = readRemoteRequest(R"({"version":1,"request":"post","host":"not a host","message":"m",)" + uuid + "}",
                                  refusal, RequestChannel::broker);
    ASSERT_TRUE(post) << refusal;
    // "not a host" has spaces and would be refused on the socket; here it is neither refused nor
    // passed on, and the field stays empty.
    EXPECT_EQ(post->host, "");
    // The UUID comes back in lower case, so two copies that differ only in the case of their
    // digits compare equal.
    EXPECT_EQ(post->uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    auto withdrawal =
        readRemoteRequest(R"({"version":1,"request":"withdraw","group":"g",)" + uuid + "}", refusal, RequestChannel::broker);
    ASSERT_TRUE(withdrawal) << refusal;
    EXPECT_EQ(withdrawal->group, "g");

    struct Case {
        std::string line;
        RequestChannel channel;
        const char* refusalHas;
    };
    // The first UUID is one digit short and the second ends in "g", which is not hexadecimal. An
    // ignored "host" must still be a string, so 7 is refused. The last two cases show that the
    // channels differ both ways: the broker takes no subscriptions, and the socket does not know
    // "uuid".
    const Case cases[] = {
        {R"({"version":1,"request":"post","host":"h","message":"m"})", RequestChannel::broker, "\"uuid\" is missing"},
        {R"({"version":1,"request":"post","message":"m","uuid":"0f8fad5b-d9cb-469f-a165-70867728950"})",
         RequestChannel::broker, "not a UUID"},
        {R"({"version":1,"request":"post","message":"m","uuid":"0f8fad5b-d9cb-469f-a165-70867728950g"})",
         RequestChannel::broker, "not a UUID"},
        {R"({"version":1,"request":"post","message":"m","uuid":7})", RequestChannel::broker, "not a string"},
        {R"({"version":1,"request":"post","host":7,"message":"m",)" + uuid + "}", RequestChannel::broker,
         "\"host\" is not a string"},
        {R"({"version":1,"request":"post","message":"m","command":"x",)" + uuid + "}", RequestChannel::broker,
         "\"command\" never travels"},
        {R"({"version":1,"request":"subscribe-outcome","id":3})", RequestChannel::broker, "unknown request"},
        {R"({"version":1,"request":"post","host":"h","message":"m",)" + uuid + "}", RequestChannel::socket,
         "unknown field \"uuid\""},
    };
    for (const Case& hostile : cases) {
        SCOPED_TRACE(hostile.line);
        EXPECT_FALSE(readRemoteRequest(hostile.line, refusal, hostile.channel));
        EXPECT_NE(refusal.find(hostile.refusalHas), std::string::npos) << refusal;
    }
}

TEST(RemoteProtocolTest, HostNamesFollowRfc1123) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253 bytes, which
    // the next line holds against the constant.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    EXPECT_EQ(longest.size(), kMostHostNameBytes);
    for (const std::string& name : {std::string("build1"), std::string("1build"), std::string("a-b.example.org"),
                                    label63, longest}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isHostName(name));
    }
    // Two names sit one byte past a limit: label63 + "a" is a label of 64, while longest + "a" has
    // a last label of 62, still allowed, so only its total of 254 can refuse it. The last name
    // ends in a UTF-8 "é", as letters outside ASCII are not accepted.
    for (const std::string& name :
         {std::string(""), std::string("-a"), std::string("a-"), std::string("a."), std::string(".a"),
          label63 + "a", longest + "a", std::string("a_b"), std::string("a:b"), std::string("b\xc3\xa9")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isHostName(name));
    }
}

// Compares whole strings, so the order of the fields and the single closing newline are part of
// what is checked.
TEST(RemoteProtocolTest, AnswersAreOneLineEach) {
    EXPECT_EQ(remoteAcknowledgement(7), "{\"version\":1,\"answer\":\"ack\",\"id\":7}\n");
    // Without an identifier the "id" field is left out, not written as null.
    EXPECT_EQ(remoteAcknowledgement(std::nullopt), "{\"version\":1,\"answer\":\"ack\"}\n");
    // The newline inside the reason must come out as a backslash and an "n"; a raw one would split
    // the answer in two for a peer that reads line by line.
    EXPECT_EQ(remoteError("a \"b\"\nc"), "{\"version\":1,\"answer\":\"error\",\"reason\":\"a \\\"b\\\"\\nc\"}\n");
    EXPECT_EQ(remoteOutcome(7, "action", "Deploy"),
              "{\"version\":1,\"answer\":\"outcome\",\"id\":7,\"outcome\":\"action\",\"action\":\"Deploy\"}\n");
}

}  // namespace
}  // namespace wrenly
