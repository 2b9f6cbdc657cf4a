#include "api/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Strings = std::vector<std::string>;

// A GET without a body, for the tests where only the address and headers matter.
RawHttpRequest get(std::string uri, HttpHeaders headers = {}) {
    return RawHttpRequest{"GET", std::move(uri), std::move(headers), ""};
}

// Their order is part of what is checked, since the lists are compared as a whole.
const HttpHeaders kCommonHeaders = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers", "*"},
    {"Access-Control-Expose-Headers",
     "Content-Disposition, x-corvane-login, x-corvane-starting, x-corvane-took, x-corvane-owner"},
    {"Cache-Control", "no-store"},
};

// Expects a reply's own headers after the common ones, in the order given.
HttpHeaders with_common(HttpHeaders extra) {
    HttpHeaders all = kCommonHeaders;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

TEST(SchemeRequest, PathSegmentsAreSplitThenDecoded) {
    // Splitting comes first so that an escaped slash stays inside its segment: a%2Fb is one piece,
    // where decoding first would give two. A plus stays a plus in a path, a broken escape stays as
    // written, and bytes that are not UTF-8 become U+FFFD, here one for the stray FF and one for
    // the cut-off E4 B8.
    const struct {
        const char* uri;
        Strings segments;
    } rows[] = {
        {"/api/emails/a%2Fb/body", {"emails", "a/b", "body"}},
        {"/api/labels/a+b", {"labels", "a+b"}},
        {"/api/x/a&b", {"x", "a&b"}},
        {"/api/works/", {"works"}},
        {"/api//works", {"works"}},
        {"/api///works//w1///", {"works", "w1"}},
        {"/api/", {}},
        {"/api/%E4%B8%AD%E6%96%87", {"中文"}},
        {"/api/%zz/%4/%/100%", {"%zz", "%4", "%", "100%"}},
        {"/api/%FF%E4%B8", {"\uFFFD\uFFFD"}},
        {"/api/a%20b%2B", {"a b+"}},
        {"/api/%2F", {"/"}},
        {"/api/works?x=1#frag", {"works"}},
        {"/api/works#/other", {"works"}},
    };
    for (const auto& row : rows) {
        const auto request = parse_scheme_request(get(row.uri));
        ASSERT_TRUE(request.has_value()) << row.uri;
        EXPECT_EQ(request->segments, row.segments) << row.uri;
    }
}

TEST(SchemeRequest, PathsOutsideApiGiveNothing) {
    // The slash after /api is required: "/api" gives nothing, while "/api/" above is a request
    // with no segments. The prefix is matched by case and only at the start of the path, so one
    // inside the query does not count.
    for (const char* uri : {"", "/", "/api", "/api?x=/api/", "/apix/works", "/API/works", "/ap",
                            "api/works", "/index.html", "quillnest://localhost/api/works"}) {
        EXPECT_FALSE(parse_scheme_request(get(uri)).has_value()) << uri;
    }
}

TEST(SchemeRequest, QueryIsFormDecodedAndTheLastKeyWins) {
    // A pair is split at its first equals sign, so k=a=b keeps "a=b". Empty pieces between
    // ampersands are skipped, but "=v" is kept under an empty key. Plus signs turn into spaces
    // before the escapes are decoded, so %2B still ends up as a plus.
    const struct {
        const char* query;
        std::map<std::string, std::string> expected;
    } rows[] = {
        {"q=a+b", {{"q", "a b"}}},
        {"id=1&id=2", {{"id", "2"}}},
        {"flag", {{"flag", ""}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"=v", {{"", "v"}}},
        {"q=%E4%B8%AD%2B1", {{"q", "中+1"}}},
        {"q=%zz%4", {{"q", "%zz%4"}}},
        {"q=%FF", {{"q", "\uFFFD"}}},
        {"a+b=c%20d", {{"a b", "c d"}}},
        {"", {}},
    };
    for (const auto& row : rows) {
        const auto request = parse_scheme_request(get(std::string("/api/x?") + row.query));
        ASSERT_TRUE(request.has_value()) << row.query;
        EXPECT_EQ(request->query, row.expected) << row.query;
    }
    // An address without a question mark gives an empty map as well.
    EXPECT_TRUE(parse_scheme_request(get("/api/x"))->query.empty());
}

TEST(SchemeRequest, QueryParamTrimsAndTreatsBlankAsAbsent) {
    // "+%20v+" decodes to two spaces, v and a space, so trimming has to follow decoding. A value
    // of white space only reads the same as a missing key.
    const auto request = parse_scheme_request(
        get("/api/x?blank=%20%20&padded=+%20v+&wide=%E3%80%80v%E3%80%80&Key=1&empty="));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(query_param(*request, "blank"), std::nullopt);
    EXPECT_EQ(query_param(*request, "empty"), std::nullopt);
    EXPECT_EQ(query_param(*request, "missing"), std::nullopt);
    EXPECT_EQ(query_param(*request, "padded"), "v");
    EXPECT_EQ(query_param(*request, "wide"), "v");  // ideographic space is white space too
    EXPECT_EQ(query_param(*request, "Key"), "1");
    EXPECT_EQ(query_param(*request, "key"), std::nullopt);
}

TEST(SchemeRequest, LanguageIsEnglishOnlyForExactlyEn) {
    // The header's name is matched in any case, its value only as "en". Spaces and tabs around it
    // are dropped, but a no-break space is not, so that row falls back to zh like every other
    // value.
    const struct {
        HttpHeaders headers;
        const char* lang;
    } rows[] = {
        {{{"x-ui-lang", "en"}}, "en"},
        {{{"X-UI-Lang", " en\t"}}, "en"},
        {{{"x-ui-lang", "EN"}}, "zh"},
        {{{"x-ui-lang", "en-US"}}, "zh"},
        {{{"x-ui-lang", "zh"}}, "zh"},
        {{{"x-ui-lang", "en\x01"}}, "zh"},
        {{{"x-ui-lang", "en\xC2\xA0"}}, "zh"},
        {{{"x-ui-lang", "zh"}, {"x-ui-lang", "en"}}, "zh"},  // the first header counts
        {{}, "zh"},
    };
    for (const auto& row : rows) {
        const auto request = parse_scheme_request(get("/api/x", row.headers));
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->lang, row.lang) << (row.headers.empty() ? "" : row.headers[0].second);
    }
}

TEST(SchemeRequest, ContentTypeOnlyWhenVisibleAscii) {
    // A value with a byte outside visible ASCII counts as absent as a whole and is not repaired; a
    // tab is allowed. The row with a NUL gives its length, because a plain literal would end at
    // that byte.
    const struct {
        HttpHeaders headers;
        std::optional<std::string> content_type;
    } rows[] = {
        {{{"Content-Type", "application/json"}}, "application/json"},
        {{{"content-type", "multipart/form-data;\tboundary=x"}},
         "multipart/form-data;\tboundary=x"},
        {{{"Content-Type", "text/plain; name=é"}}, std::nullopt},
        {{{"Content-Type", "text/plain\x7F"}}, std::nullopt},
        {{{"Content-Type", std::string("a\0b", 3)}}, std::nullopt},
        {{{"Content-Type", "a/b"}, {"Content-Type", "c/d"}}, "a/b"},
        {{{"Accept", "text/html"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto request = parse_scheme_request(get("/api/x", row.headers));
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->content_type, row.content_type);
    }
}

TEST(SchemeRequest, KeepsMethodAndBodyBytes) {
    // Seven bytes of JSON, a NUL and an FF: the body must pass through uncut and without any UTF-8
    // repair.
    const std::string body("{\"a\":1}\0\xFF", 9);
    const auto request =
        parse_scheme_request(RawHttpRequest{"PATCH", "/api/labels/1", {{"Cookie", "c"}}, body});
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "PATCH");
    EXPECT_EQ(request->body, body);
}

TEST(PathPieces, RawPiecesStayUndecoded) {
    // Both functions drop empty pieces; only the decoded one turns %2F into a slash, and it does
    // so after splitting. Escapes may use small hex letters.
    EXPECT_EQ(path_segments("/works//w1/"), (Strings{"works", "w1"}));
    EXPECT_EQ(path_segments("open/mail/a%2Fb"), (Strings{"open", "mail", "a%2Fb"}));
    EXPECT_EQ(path_segments("///"), Strings{});
    EXPECT_EQ(decoded_path_segments("/works//w1/"), (Strings{"works", "w1"}));
    EXPECT_EQ(decoded_path_segments("a%2Fb/c+d"), (Strings{"a/b", "c+d"}));
    EXPECT_EQ(decode_path_segment("%e4%b8%ad"), "中");
}

TEST(FormEncoding, PlusAndPercent20Forms) {
    // Star, minus, dot and underscore stay as they are while the tilde is escaped, and é becomes
    // two escapes, one per byte. The percent20 form changes only how a space is written.
    EXPECT_EQ(form_urlencode("a b+c/é*-._~"), "a+b%2Bc%2F%C3%A9*-._%7E");
    EXPECT_EQ(form_urlencode("a b+c", SpaceForm::percent20), "a%20b%2Bc");
    EXPECT_EQ(form_urlencode(std::string("\0\n", 2)), "%00%0A");
    EXPECT_EQ(form_urlencode(""), "");
    // What is written reads back as the same pairs.
    const std::string key = "k é&=", value = "v+ 1%";
    // The key holds an ampersand and an equals sign; unless both are escaped, the text would split
    // into other pairs.
    const auto pairs = parse_form_urlencoded(form_urlencode(key) + "=" + form_urlencode(value));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, key);
    EXPECT_EQ(pairs[0].second, value);
}

TEST(FileNames, AsciiFallbackHasOneByteForEachCharacter) {
    // Counts characters, not bytes: 报告 is six bytes but gives two underscores, and the emoji's
    // four bytes give one. Quotes and backslashes are replaced too, since the name is put between
    // quotes in the header.
    const struct {
        const char* name;
        const char* ascii;
    } rows[] = {
        {"报告 2024.pdf", "__ 2024.pdf"},
        {"报告 report.pdf", "__ report.pdf"},
        {"a\"b\\c.txt", "a_b_c.txt"},
        {"tab\there\n.txt", "tab_here_.txt"},
        {"😀.png", "_.png"},
        {"~!@#$%^&*()'.txt", "~!@#$%^&*()'.txt"},
        {"\xFF.bin", "_.bin"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ascii_fallback_file_name(row.name), row.ascii) << row.name;
}

TEST(Response, CommonHeadersInOrder) {
    const HttpResponse response = add_api_response_headers(204);
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.headers, kCommonHeaders);
    EXPECT_TRUE(response.body.empty());
}

TEST(Response, JsonRepliesAreCompactInTheirKeyOrder) {
    // A plain json object sorts its keys, so alpha comes first although zeta was given first.
    const HttpResponse map = build_response(ApiReply::json({{"zeta", 1}, {"alpha", "中"}}, 201));
    EXPECT_EQ(map.status, 201);
    EXPECT_EQ(map.headers, with_common({{"Content-Type", "application/json"}}));
    EXPECT_EQ(map.body, R"({"alpha":"中","zeta":1})");

    // An ordered_json keeps the order of insertion, and json_record must carry it through to the
    // body.
    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = nlohmann::ordered_json::array({true, nullptr});
    EXPECT_EQ(build_response(ApiReply::json_record(record)).body,
              R"({"zeta":1,"alpha":[true,null]})");

    // A stray invalid byte in a text is written as U+FFFD instead of failing the answer.
    EXPECT_EQ(build_response(ApiReply::json({{"t", "a\xFF"}})).body, "{\"t\":\"a\uFFFD\"}");
}

TEST(Response, ErrorsCarryTheirSessionAndStartingHeaders) {
    // The code is matched by its exact case, so LOGIN_REQUIRED adds no header. The extra header
    // follows Content-Type and the status stays as set, whatever the code.
    const struct {
        std::optional<std::string> code;
        HttpHeaders extra;
    } rows[] = {
        {"login_required", {{"x-corvane-login", "required"}}},
        {"starting", {{"x-corvane-starting", "1"}}},
        {"LOGIN_REQUIRED", {}},
        {"AI_SERVICE_UNAVAILABLE", {}},
        {std::nullopt, {}},
    };
    for (const auto& row : rows) {
        ApiError error = api_error_with_status(401, "请先登录");
        error.code = row.code;
        const HttpResponse response = build_response(error);
        HttpHeaders expected = with_common({{"Content-Type", "application/json"}});
        expected.insert(expected.end(), row.extra.begin(), row.extra.end());
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(response.headers, expected) << row.code.value_or("(none)");
        EXPECT_EQ(response.body, error_reply_json(error).dump());
    }
}

TEST(Response, FilesGetBothFileNameForms) {
    // The plain name is the ASCII fallback and the starred one carries the real name in UTF-8,
    // with %20 for the space because a plus would be read literally there. The body's length is
    // given so that its NUL is kept.
    const HttpResponse response = build_response(
        FileReply{"application/pdf", "报告 2024.pdf", std::string("%PDF\0", 5), false});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, with_common({{"Content-Type", "application/pdf"},
                                             {"Content-Disposition",
                                              "attachment; filename=\"__ 2024.pdf\"; "
                                              "filename*=UTF-8''%E6%8A%A5%E5%91%8A%202024.pdf"}}));
    EXPECT_EQ(response.body, std::string("%PDF\0", 5));

    // The last field chooses inline over attachment. The line break in the name becomes an
    // underscore in one form and %0A in the other, so it cannot end the header line.
    const HttpResponse shown = build_response(FileReply{"image/png", "a\"b\n.png", "x", true});
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(*first_header(shown.headers, "content-disposition"),
              "inline; filename=\"a_b_.png\"; filename*=UTF-8''a%22b%0A.png");
}

TEST(Response, UnsendableRepliesBecomeAnEmpty500) {
    ApiError no_status = api_error_with_status(400, "x");
    no_status.status = 42;
    // A line break in the type would start a second header, and NUL and DEL are not allowed in a
    // field value either. The last two rows have a status outside three digits, 1000 and 42. The
    // whole reply is dropped, so not even a Content-Type remains.
    const ApiReply rows[] = {
        FileReply{"text/plain\r\nSet-Cookie: a=b", "a.txt", "body", false},
        FileReply{std::string("text/plain\0", 11), "a.txt", "body", false},
        FileReply{"text/\x7Fplain", "a.txt", "body", false},
        ApiReply::json({{"a", 1}}, 1000),
        no_status,
    };
    for (const ApiReply& reply : rows) {
        const HttpResponse response = build_response(reply);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.headers, kCommonHeaders);
        EXPECT_TRUE(response.body.empty());
    }
    // Tabs and bytes from 0x80 up are allowed in a field value.
    EXPECT_EQ(build_response(FileReply{"text/plain;\tname=\xC3\xA9", "a", "", false}).status, 200);
}

TEST(Response, OwnerAndTookHeadersAreSetOnce) {
    // The second pair of calls replaces the values where they stand: each header appears once,
    // owner still before took. At sign and bar are escaped, so the owner value stays plain ASCII.
    HttpResponse response = build_response(ApiReply::json(nlohmann::json::object()));
    set_owner_header(response, "li lei@example.com|personal");
    set_took_header(response, 1234);
    set_owner_header(response, "a@b.cn|team-1");
    set_took_header(response, 0);
    EXPECT_EQ(response.headers, with_common({{"Content-Type", "application/json"},
                                             {"x-corvane-owner", "a%40b.cn%7Cteam-1"},
                                             {"x-corvane-took", "0"}}));

    // Without an owner the header is still written, with an empty value, and a later call fills it
    // in. Lookup ignores the case of the name, and a space is written as a plus.
    HttpResponse anonymous = add_api_response_headers(200);
    set_owner_header(anonymous, std::nullopt);
    EXPECT_EQ(first_header(anonymous.headers, "X-Corvane-Owner"), "");
    set_owner_header(anonymous, "li lei");
    EXPECT_EQ(first_header(anonymous.headers, "x-corvane-owner"), "li+lei");
}

}  // namespace
}  // namespace corvane
