// The request parser and the form decoder, as tables of requests seen on the wire.
#include "http/request.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pallimor {
namespace {

// One request as it arrives, and what it must parse to. The fields after complete are compared
// only when a request is expected, so rows that expect none leave them at their defaults.
struct ParseCase {
    const char* name;
    std::string bytes;
    bool complete;
    std::string method = "GET", path, body;
    TextMap query = {};
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside the
// type.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class RequestParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RequestParsing, GivesTheRequestOrNothing) {
    const auto& c = GetParam();
    auto request = parseRequest(c.bytes);
    // Incomplete and unusable bytes look the same here, as no request; parseHead is what tells
    // them apart.
    ASSERT_EQ(request.has_value(), c.complete);
    if (!request) return;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->body, c.body);
    EXPECT_EQ(request->query, c.query);
}

// The length decides where the body ends: "003" takes "abc" from "abcd", and bytes past it are
// left out. The path and query are decoded, but a plus stays a plus in a query. One bad escape
// keeps the whole target as the path, question mark included, with no query at all. Equal lengths
// may repeat, on separate lines or in one list.
INSTANTIATE_TEST_SUITE_P(
    Wire, RequestParsing,
    ::testing::Values(
        ParseCase{"decoded_query", "GET /stats?k=a%20b HTTP/1.1\r\n\r\n", true, "GET", "/stats", "", {{"k", "a b"}}},
        ParseCase{"decoded_path", "GET /camera%2Ejpg HTTP/1.1\r\n\r\n", true, "GET", "/camera.jpg"},
        ParseCase{"extra_spaces", "GET  /info  HTTP/1.1\r\n\r\n", true, "GET", "/info"},
        ParseCase{"method_case_kept", "get /info HTTP/1.1\r\n\r\n", true, "get", "/info"},
        ParseCase{"no_version", "GET /info\r\n\r\n", true, "GET", "/info"},
        ParseCase{"one_token", "GET\r\n\r\n", false},
        ParseCase{"no_blank_line", "GET /info HTTP/1.1\r\nHost: x\r\n", false},
        ParseCase{"head_not_utf8", "GET /\xff HTTP/1.1\r\n\r\n", false},
        ParseCase{"length_no_space", "POST /n HTTP/1.1\r\nContent-Length:12\r\n\r\nhello world!", true, "POST", "/n", "hello world!"},
        ParseCase{"length_name_case", "POST /n HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\nab", true, "POST", "/n", "ab"},
        ParseCase{"length_leading_zeros", "POST /n HTTP/1.1\r\nContent-Length: 003\r\n\r\nabcd", true, "POST", "/n", "abc"},
        ParseCase{"length_repeated_equal", "POST /n HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", true, "POST", "/n", "abc"},
        ParseCase{"length_list_equal", "POST /n HTTP/1.1\r\nContent-Length: 3 ,3\r\n\r\nabc", true, "POST", "/n", "abc"},
        ParseCase{"identity_encoding", "POST /n HTTP/1.1\r\nTransfer-Encoding: Identity\r\nContent-Length: 2\r\n\r\nab", true, "POST", "/n", "ab"},
        ParseCase{"body_incomplete", "POST /n HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", false},
        ParseCase{"bytes_after_body", "POST /n HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", true, "POST", "/n", "ab"},
        ParseCase{"repeated_query", "GET /q?a=1&a=2&flag HTTP/1.1\r\n\r\n", true, "GET", "/q", "", {{"a", "2"}, {"flag", ""}}},
        ParseCase{"plus_stays_in_query", "GET /q?t=a+b HTTP/1.1\r\n\r\n", true, "GET", "/q", "", {{"t", "a+b"}}},
        ParseCase{"bad_escape_keeps_target", "GET /info?k=%ZZ HTTP/1.1\r\n\r\n", true, "GET", "/info?k=%ZZ"},
        ParseCase{"fragment_dropped", "GET /info?k=1#x HTTP/1.1\r\n\r\n", true, "GET", "/info", "", {{"k", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// How a head frames its body: the header lines after the request line, and the verdict.
struct FramingCase {
    const char* name;
    // Whole header lines, each with its own line ending, because the test puts them straight
    // before the blank line.
    std::string headers;
    Framing framing;
    // Compared in every row, so a head that is refused must report 0 and not the number it read.
    size_t contentLength = 0;
};
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class HeadFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HeadFraming, IsJudgedFromEveryHeaderLine) {
    const auto& c = GetParam();
    // Forty bytes follow the head. A valid length of 12 therefore makes a request, while the
    // largest length is framed just as validly but makes none, since its body has not arrived.
    const std::string wire = "POST /launcher?k=x HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n" + std::string(40, 'b');
    auto parsed = parseHead(wire);
    // Bad framing does not make the head incomplete or unusable: the state says that the head was
    // read, and framing says whether its body can be measured.
    ASSERT_EQ(parsed.state, HeadState::complete);
    EXPECT_EQ(parsed.head.framing, c.framing);
    EXPECT_EQ(parsed.head.contentLength, c.contentLength);
    // Only a framed head ever makes a request, however many bytes follow it.
    EXPECT_EQ(parseRequest(wire).has_value(), c.framing == Framing::valid && c.contentLength <= 40);
}

constexpr auto kValid = Framing::valid, kInvalid = Framing::invalid, kUnsupported = Framing::unsupported;

// A length is digits only, so signs, hex, inner spaces and empty items are invalid, and so is
// 18446744073709551616, one more than 64 bits can hold. A bad value is not mended by a good one
// after it. Any transfer encoding other than a plain identity is unsupported, and that verdict
// wins over a bad length, whichever line comes first.
INSTANTIATE_TEST_SUITE_P(
    Wire, HeadFraming,
    ::testing::Values(
        FramingCase{"no_length", "", kValid, 0},
        FramingCase{"zero", "Content-Length: 0\r\n", kValid, 0},
        FramingCase{"digits", "Content-Length: 12\r\n", kValid, 12},
        FramingCase{"leading_zeros", "Content-Length: 0012\r\n", kValid, 12},
        FramingCase{"largest", "Content-Length: 18446744073709551615\r\n", kValid, SIZE_MAX},
        FramingCase{"repeated_equal", "Content-Length: 7\r\ncontent-length: 7\r\n", kValid, 7},
        FramingCase{"list_equal", "Content-Length: 7,\t7 , 7\r\n", kValid, 7},
        FramingCase{"identity", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", kValid, 5},
        FramingCase{"plus", "Content-Length: +12\r\n", kInvalid},
        FramingCase{"negative", "Content-Length: -5\r\n", kInvalid},
        FramingCase{"minus_zero", "Content-Length: -0\r\n", kInvalid},
        FramingCase{"hex", "Content-Length: 0x10\r\n", kInvalid},
        FramingCase{"trailing_letter", "Content-Length: 3x\r\n", kInvalid},
        FramingCase{"space_inside", "Content-Length: 1 2\r\n", kInvalid},
        FramingCase{"empty", "Content-Length:\r\n", kInvalid},
        FramingCase{"overflows", "Content-Length: 99999999999999999999\r\n", kInvalid},
        FramingCase{"one_past_largest", "Content-Length: 18446744073709551616\r\n", kInvalid},
        FramingCase{"repeated_disagree", "Content-Length: 3\r\nContent-Length: 30\r\n", kInvalid},
        FramingCase{"bad_then_good", "Content-Length: x\r\nContent-Length: 3\r\n", kInvalid},
        FramingCase{"list_disagree", "Content-Length: 3, 4\r\n", kInvalid},
        FramingCase{"list_empty_item", "Content-Length: 3,\r\n", kInvalid},
        FramingCase{"space_before_colon", "Content-Length : 3\r\n", kInvalid},
        FramingCase{"chunked", "Transfer-Encoding: chunked\r\n", kUnsupported},
        FramingCase{"chunked_with_length", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", kUnsupported},
        FramingCase{"chunked_with_bad_length", "Transfer-Encoding: chunked\r\nContent-Length: -1\r\n", kUnsupported},
        FramingCase{"encoding_list", "Transfer-Encoding: identity, chunked\r\n", kUnsupported},
        FramingCase{"identity_then_gzip", "Transfer-Encoding: identity\r\ntransfer-encoding: gzip\r\n", kUnsupported},
        FramingCase{"empty_encoding", "Transfer-Encoding:\r\n", kUnsupported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestParsing, HeadersAreLowerCasedTrimmedAndLastWins) {
    // The line without a colon is skipped and does not spoil the request. A name ends at the first
    // colon, so "h:80" keeps its port.
    auto request = parseRequest("GET / HTTP/1.1\r\nX-One:\t a b \t\r\nno colon here\r\nx-one: second\r\nHost: h:80\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers, (TextMap{{"x-one", "second"}, {"host", "h:80"}}));
}

TEST(RequestParsing, ByteByByteArrivalCompletesOnTheLastBodyByte) {
    const std::string wire = "POST /note?k=x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    // Every proper prefix is tried, from no bytes to all but the last, so a cut inside the request
    // line, a header, a line ending or the body must not pass for a complete request.
    for (size_t n = 0; n < wire.size(); ++n) ASSERT_FALSE(parseRequest(wire.substr(0, n))) << n;
    auto request = parseRequest(wire);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body, "hello");
}

TEST(RequestParsing, HeadIsKnownBeforeTheBody) {
    // Two of the 100 body bytes are here, yet the head is already complete, so a caller can judge
    // the path and the length before the rest arrives.
    auto head = parseHead("POST /launch?k=x HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
    ASSERT_EQ(head.state, HeadState::complete);
    EXPECT_EQ(head.head.request.path, "/launch");
    EXPECT_EQ(head.head.contentLength, 100u);
    // Counted from the start of the request: 27 bytes of request line, 21 of header and 2 for the
    // blank line, line endings included.
    EXPECT_EQ(head.head.bodyOffset, 50u);
    // The blank line has come, so more bytes cannot help a request line of one word; the next case
    // lacks that blank line and may still be completed.
    EXPECT_EQ(parseHead("X\r\n\r\n").state, HeadState::unusable);
    EXPECT_EQ(parseHead("GET / HTTP/1.1\r\n").state, HeadState::incomplete);
}

// A form's text and its decoded fields.
struct FormCase {
    const char* name;
    std::string text;
    TextMap fields;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }


class FormDecoding : public ::testing::TestWithParam<FormCase> {};

// parseForm needs no request, so the rows give it bare text.
TEST_P(FormDecoding, Fields) { EXPECT_EQ(HTTPRequest::parseForm(GetParam().text), GetParam().fields); }

// A plus becomes a space before the escapes are decoded, which is why "a+b%2Bc" gives "a b+c" and
// the escaped plus survives. If the escapes are bad or do not decode to UTF-8, the value stays as
// it was sent, plus signs included. Empty pieces are dropped, so in "=v" the text after the sign
// becomes the name.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormDecoding,
    ::testing::Values(FormCase{"empty_values", "a=1&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
                      FormCase{"equals_in_value", "a=x=y", {{"a", "x=y"}}},
                      FormCase{"plus_and_escape", "q=a+b%2Bc", {{"q", "a b+c"}}},
                      FormCase{"bad_escape_kept_raw", "q=%ZZ+1", {{"q", "%ZZ+1"}}},
                      FormCase{"not_utf8_kept_raw", "q=%FF+1", {{"q", "%FF+1"}}},
                      FormCase{"no_name", "=v", {{"v", ""}}},
                      FormCase{"empty_pieces", "&&a=1&&", {{"a", "1"}}},
                      FormCase{"last_wins", "a=1&a=2", {{"a", "2"}}},
                      FormCase{"utf8", "t=%C3%A9t%C3%A9", {{"t", "\xC3\xA9t\xC3\xA9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Params, FormBodyOverridesQueryOnlyForTheExactType) {
    auto make = [](const std::string& type) {
        // The body "path=b+c" is exactly the 8 bytes announced. The query has a path as well, so
        // the result shows which of the two was used.
        return *parseRequest("POST /launch?k=c&path=q HTTP/1.1\r\nContent-Type: " + type +
                             "\r\nContent-Length: 8\r\n\r\npath=b+c");
    };
    // A parameter after the type, such as the charset, does not stop the body from being read as a
    // form. The query's k stays, since the body replaces only the names it holds.
    EXPECT_EQ(make("application/x-www-form-urlencoded; charset=UTF-8").params(),
              (TextMap{{"k", "c"}, {"path", "b c"}}));
    // The type is matched with its case, so a capital A leaves the body unread and the query's
    // path stands.
    EXPECT_EQ(make("Application/x-www-form-urlencoded").params(), (TextMap{{"k", "c"}, {"path", "q"}}));
}

TEST(Params, OneParameterFromQueryOrFormBody) {
    auto request = *parseRequest("POST /launch?k=c&path=q&blank= HTTP/1.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\npath=b+c");
    EXPECT_EQ(request.param("k"), "c");
    EXPECT_EQ(request.param("path"), "b c");  // the body wins
    // A blank parameter and a missing one both give an empty string, so param() cannot tell them
    // apart; params() holds the names that were sent.
    EXPECT_EQ(request.param("blank"), "");
    EXPECT_EQ(request.param("missing"), "");
    EXPECT_EQ(request.param("K"), "");  // names are exact
    // Without a body the query answers, and its escaped slashes are already decoded.
    EXPECT_EQ(parseRequest("GET /icon?path=%2Fusr%2Fshare HTTP/1.1\r\n\r\n")->param("path"), "/usr/share");
}

}  // namespace
}  // namespace pallimor
