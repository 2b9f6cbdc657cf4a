/*
 * Reads and saves mailbox signatures and uploads their images through the shared world, then
 * checks the answers, the stored rows, the audit log and the requests that reached a simulated
 * gateway. PNG files and multipart bodies are built by hand, so uploads can carry real images or
 * payloads of an exact size. A test calls open_space first, because it signs in and sets the
 * mailbox id that the request paths are built from. Signature rows are keyed by the trimmed,
 * lower-case address, while the seeded mailbox has spaces and capitals.
 */
#include "api/mailboxes/signature_requests.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/log_capture.h"
#include "support/mailbox_world.h"

namespace corvane {
namespace {

// Most significant byte first, as PNG stores its numbers: 5 becomes 00 00 00 05. Each cast keeps
// the low eight bits of the shifted value.
std::string signature_requests_be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Lays out length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data, which is why the two are joined first. IEND has no data, so its length is
// 0, but it still carries a checksum of its four letters.
std::string signature_requests_png_chunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return signature_requests_be32(static_cast<std::uint32_t>(data.size())) + body +
           signature_requests_be32(static_cast<std::uint32_t>(crc));
}

// A valid RGB PNG of one colour.
std::string tiny_png(std::uint32_t width, std::uint32_t height) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with a filter byte, 0 for none, and then takes three bytes per pixel. A
        // 4 by 3 image is 3 * (1 + 4 * 3) = 39 bytes before compression.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) raw += "\x10\x80\xF0";
    }
    // compressBound gives the largest size the result can have. compress replaces it with the size
    // actually written, and the resize cuts off the unused rest, which would otherwise end up
    // inside the IDAT chunk.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    packed.resize(size);
    // The header bytes after width and height include zeros, so that string is built with an
    // explicit length; without it the text would stop at the first zero.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           signature_requests_png_chunk("IHDR", signature_requests_be32(width) +
                                                    signature_requests_be32(height) +
                                                    std::string("\x08\x02\x00\x00\x00", 5)) +
           signature_requests_png_chunk("IDAT", packed) + signature_requests_png_chunk("IEND", "");
}

// Shared by multipart and upload, because a body can be split only at the boundary its content
// type announces. It must not occur inside the data of a part.
constexpr const char* kBoundary = "corvane-test-boundary";

// A missing value leaves its part out altogether, while an empty string sends the part with
// nothing in it. The refusal cases need both forms for the image.
std::string multipart(const std::optional<std::string>& image, const std::optional<std::string>& keep) {
    std::string body;
    if (keep) {
        body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"keep\"\r\n\r\n{}\r\n", kBoundary, *keep);
    }
    if (image) {
        body += fmt::format(
            "--{}\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
            "Content-Type: image/png\r\n\r\n",
            kBoundary);
        body += *image + "\r\n";
    }
    return body + fmt::format("--{}--\r\n", kBoundary);
}

class SignatureRequests : public test_support::MailboxWorld {
protected:
    void open_space(const std::string& role) {
        enter(role);
        mailbox = seed_mailbox(" Ann@Example.com ");
    }

    Answer upload(const std::string& body) {
        return call_raw("POST", "mailboxes/" + mailbox + "/signature/images", body,
                        std::string("multipart/form-data; boundary=") + kBoundary);
    }

    // Building the body with dump escapes the quotes in the html, so tests can pass img tags as
    // they are.
    Answer save(const std::string& html) {
        return call("PUT", "mailboxes/" + mailbox + "/signature", nlohmann::json{{"html", html}}.dump());
    }

    // A stored image as the gateway row holds it.
    nlohmann::json image_row(const std::string& id) {
        return {{"id", id}, {"content_type", "image/png"}, {"data", "AA=="},
                {"width", 10}, {"height", 10}, {"size", 1}};
    }

    void seed_signature(const std::string& html, const nlohmann::json& images) {
        seed_rows("mailbox_signatures", {{"organization_id", organization_id},
                                         {"mailbox_email", "ann@example.com"},
                                         {"html", html},
                                         {"images", images},
                                         {"updated_at", "2026-01-01T00:00:00.000Z"}});
    }

    // Set by open_space and replaced when a test opens a second space. Until then it is empty, and
    // paths built from it name no mailbox.
    std::string mailbox;
};

TEST_F(SignatureRequests, ReadingAMailboxWithoutASignatureAnswersItEmpty) {
    open_space("member");
    auto answer = call("GET", "mailboxes/" + mailbox + "/signature");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Having no signature row is an ordinary state, answered with 200 and empty fields; an unknown
    // mailbox is a 404. canEdit is false because of the member role.
    EXPECT_EQ(answer.body, nlohmann::json({{"email", "ann@example.com"}, {"html", ""},
                                           {"images", nlohmann::json::array()}, {"isSet", false},
                                           {"updatedAt", nullptr}, {"canEdit", false}}));
    auto missing = call("GET", "mailboxes/" + new_uuid_v4() + "/signature");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"], "邮箱不存在或无权访问");
}

TEST_F(SignatureRequests, AnImageOnlySignatureIsSet) {
    open_space("team_admin");
    const std::string image = new_uuid_v4();
    // The paragraph has no text, just the image reference, and that is enough for isSet.
    seed_signature(R"(<p><img src="sig-image:)" + image + R"("></p>)", nlohmann::json::array({image_row(image)}));
    auto answer = call("GET", "mailboxes/" + mailbox + "/signature");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["isSet"], true);
    EXPECT_EQ(answer.body["canEdit"], true);
    EXPECT_EQ(answer.body["updatedAt"], "2026-01-01T00:00:00.000Z");
    // The answer renames the stored fields and joins content_type and data into one data URL that
    // can be shown directly.
    EXPECT_EQ(answer.body["images"][0],
              nlohmann::json({{"id", image}, {"contentType", "image/png"}, {"width", 10}, {"height", 10},
                              {"size", 1}, {"dataUrl", "data:image/png;base64,AA=="}}));
}

TEST_F(SignatureRequests, TheSameHtmlSavedTwiceWritesAndAuditsOnce) {
    open_space("team_admin");
    seed_signature("<p>Before</p>", nlohmann::json::array());
    // Longer than the 2000 characters the audit entry keeps, so the cut shows up below.
    const std::string text(2500, 'x');
    auto first = save("<p>" + text + "</p>");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["isSet"], true);
    auto second = save("<p>" + text + "</p>");
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body["html"], first.body["html"]);
    // There is one write for two saves: the second finds the same html and stops after reading. It
    // is a PATCH and not a POST because the seeded row already exists.
    EXPECT_EQ(methods("*/mailbox_signatures"), (std::vector<std::string>{"GET", "GET", "PATCH", "GET"}));
    auto audits = rows_of("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "mailbox.signature_update");
    EXPECT_EQ(audits[0]["resource_type"], "mailbox_connection");
    EXPECT_EQ(audits[0]["resource_id"], mailbox);
    EXPECT_EQ(audits[0]["actor_profile_id"], profile_id);
    // The texts are logged without their tags, and the new one is cut: 2500 characters were saved
    // and 2000 are recorded.
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"mailbox_email", "ann@example.com"},
                                                    {"before", "Before"},
                                                    {"after", std::string(2000, 'x')},
                                                    {"images", 0}}));
}

TEST_F(SignatureRequests, TextThatDropsAnImageStoresTheOthers) {
    open_space("team_admin");
    std::vector<std::string> ids{new_uuid_v4(), new_uuid_v4(), new_uuid_v4()};
    std::string html = "<p>Hi";
    for (const auto& id : ids) html += R"(<img src="sig-image:)" + id + R"(">)";
    seed_signature(html + "</p>", {image_row(ids[0]), image_row(ids[1]), image_row(ids[2])});
    // The new text refers to the first and third image. The second is no longer referred to, so it
    // leaves the stored row, and the third moves up to index 1.
    auto saved = save(R"(<p>Hi<img src="sig-image:)" + ids[0] + R"("><img src="sig-image:)" + ids[2] + R"("></p>)");
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_EQ(saved.body["images"].size(), 2u);
    EXPECT_EQ(saved.body["images"][1]["id"], ids[2]);
    EXPECT_EQ(rows_of("mailbox_signatures")[0]["images"].size(), 2u);
    EXPECT_EQ(rows_of("audit_logs")[0]["changes"]["images"], 2);
}

TEST_F(SignatureRequests, SavesAreCheckedBeforeTheMailboxIsLookedUp) {
    open_space("team_admin");
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* error;
        // Whether the request got as far as reading mailbox_connections. False means that the body
        // alone was enough to refuse it.
        bool looked_up;
    };
    // With its tags this is 3 + 29990 + 4 = 29997 characters. That passes the check on the raw
    // text and fails the 20000 limit, which is applied after cleaning.
    const std::string long_clean = std::string("<p>") + std::string(29990, 'y') + "</p>";
    // Length is checked twice: on the raw text before the lookup and on the cleaned text after it.
    // The last case is longer than the one before, 30026 characters against 29997, yet it is
    // accepted because cleaning drops the script element with its content and leaves 9 characters.
    const Case cases[] = {
        {"no body", "", 400, "签名内容格式不对", false},
        {"not JSON", "{", 400, "签名内容格式不对", false},
        {"html null", R"({"html":null})", 400, "签名内容格式不对", false},
        {"html a number", R"({"html":5})", 400, "签名内容格式不对", false},
        {"100001 characters", nlohmann::json{{"html", std::string(100001, 'z')}}.dump(), 400,
         "签名太长了，请删减一些内容", false},
        {"cleaned over 20000", nlohmann::json{{"html", long_clean}}.dump(), 400, "签名太长了，请删减一些内容", true},
        {"30000 that clean small",
         nlohmann::json{{"html", "<p>ok</p><script>" + std::string(30000, 's') + "</script>"}}.dump(), 200, nullptr,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded requests but not the rows, since the later cases still have to find
        // the mailbox.
        standin->control("DELETE", "requests");
        auto answer = call("PUT", "mailboxes/" + mailbox + "/signature", c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Null marks the case that succeeds and so has no error text to compare.
        if (c.error) {
            EXPECT_EQ(answer.body["error"], c.error);
        }
        EXPECT_EQ(standin->requests("*/mailbox_connections").empty(), !c.looked_up);
    }
    EXPECT_EQ(rows_of("mailbox_signatures")[0]["html"], "<p>ok</p>");
}

TEST_F(SignatureRequests, OnlyTeamAdminsChangeSignatures) {
    open_space("member");
    auto put = save("<p>x</p>");
    EXPECT_EQ(put.status, 403);
    EXPECT_EQ(put.body["error"], "只有邮箱管理员可以修改签名");
    // The image is a valid one, so the role is the sole reason for the refusal.
    auto posted = upload(multipart(tiny_png(2, 2), std::nullopt));
    EXPECT_EQ(posted.status, 403);
    EXPECT_EQ(posted.body["error"], "只有邮箱管理员可以修改签名");
    // The refusals came before the signature table was even read.
    EXPECT_TRUE(standin->requests("*/mailbox_signatures").empty());

    standin->reset();
    open_space("viewer");
    auto viewer = save("<p>x</p>");
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.body["error"], "只读权限不能执行这个操作");
    EXPECT_EQ(call("GET", "mailboxes/" + mailbox + "/signature").body["canEdit"], false);
}

TEST_F(SignatureRequests, UploadsKeepOnlyTheImagesTheEditorStillUses) {
    open_space("team_admin");
    // No signature yet: the upload makes one with empty HTML and its image.
    auto first = upload(multipart(tiny_png(4, 3), std::nullopt));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string kept = first.body["image"]["id"];
    EXPECT_EQ(first.body["image"]["width"], 4);
    EXPECT_EQ(first.body["image"]["contentType"], "image/png");
    auto stored = rows_of("mailbox_signatures");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["html"], "");

    // The spaces around the array must not stop it from being parsed. The kept image and the new
    // one make 2.
    auto second = upload(multipart(tiny_png(5, 5), " [\"" + kept + "\"] "));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(rows_of("mailbox_signatures")[0]["images"].size(), 2u);
    // "keep" missing: every current image goes, the new one stays alone.
    auto third = upload(multipart(tiny_png(6, 6), std::nullopt));
    ASSERT_EQ(third.status, 200);
    auto images = rows_of("mailbox_signatures")[0]["images"];
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["id"], third.body["image"]["id"]);
    // A "keep" that is not an array of texts keeps nothing either.
    ASSERT_EQ(upload(multipart(tiny_png(7, 7), "[1]")).status, 200);
    EXPECT_EQ(rows_of("mailbox_signatures")[0]["images"].size(), 1u);
    // Uploads leave no audit entry, unlike saves.
    EXPECT_TRUE(rows_of("audit_logs").empty());
}

TEST_F(SignatureRequests, UploadRefusals) {
    open_space("team_admin");
    // Exactly the limit; one more byte goes over it. The multipart headers and the keep part come
    // on top, so the accepted size shows that the limit applies to the image and not to the whole
    // body.
    const std::string garbage_limit(kMaxSignatureUploadBytes, 'g');
    struct Case {
        const char* name;
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"not multipart", "plain", "请求格式不对"},
        {"no image", multipart(std::nullopt, "[]"), "没有收到图片，请重新选择"},
        {"empty image", multipart(std::string(), "[]"), "没有收到图片，请重新选择"},
        {"one byte over 5 MB", multipart(garbage_limit + "g", "[]"), "图片不能超过 5MB"},
        {"exactly 5 MB reaches the image check", multipart(garbage_limit, "[]"),
         "图片无法识别，只支持 PNG、JPG、GIF，请换一张再试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wrapped in a string because comparing two const char pointers would compare addresses
        // and not text. This case announces a boundary that its body does not contain.
        auto answer = std::string(c.name) == "not multipart"
                          ? call_raw("POST", "mailboxes/" + mailbox + "/signature/images", c.body,
                                     "multipart/form-data; boundary=elsewhere")
                          : upload(c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body["error"], c.error);
    }
    // The image checks run before the mailbox lookup too, so even the upload of exactly the limit
    // is refused without a gateway read.
    EXPECT_TRUE(standin->requests("*/mailbox_connections").empty());
    EXPECT_TRUE(rows_of("mailbox_signatures").empty());
}

TEST_F(SignatureRequests, AGatewayOutageAnswersTheOperationsOwnText) {
    open_space("team_admin");
    struct Case {
        const char* method;
        // The gateway call that fails, which may differ from the request's own method: a save
        // first reads the signature and then writes it, and is failed once at each step.
        const char* fault_method;
        const char* error;
    };
    // The write to fail is a POST because no signature row exists: the earlier cases store
    // nothing, so a save has to insert. With a row in place it would be a PATCH.
    const Case cases[] = {
        {"GET", "GET", "读取签名失败，请稍后再试"},
        {"PUT", "GET", "保存签名失败，请稍后再试"},
        {"PUT", "POST", "保存签名失败，请稍后再试"},
        {"POST", "GET", "上传图片失败，请稍后再试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.fault_method);
        standin->fault({{"path", "*/mailbox_signatures"}, {"method", c.fault_method}, {"times", 1},
                        {"status", 503}, {"body", {{"message", "down"}}}});
        Answer answer = std::string(c.method) == "GET" ? call("GET", "mailboxes/" + mailbox + "/signature")
                        : std::string(c.method) == "PUT" ? save("<p>x</p>")
                                                          : upload(multipart(tiny_png(2, 2), "[]"));
        EXPECT_EQ(answer.status, 502);
        EXPECT_EQ(answer.body["error"], c.error);
        // Drops a fault that was not used up, so it cannot hit the next case.
        standin->control("DELETE", "faults");
    }
    // The lookup's own failure keeps the gateway map's text.
    standin->fault({{"path", "*/mailbox_connections"}, {"times", 1}, {"status", 503}, {"body", {{"message", "down"}}}});
    EXPECT_EQ(call("GET", "mailboxes/" + mailbox + "/signature").body["error"], "corvane 服务出错了，请稍后再试");
}

TEST_F(SignatureRequests, AFailedAuditIsLoggedAndTheSaveStands) {
    open_space("team_admin");
    // The audit entry is written after the signature, so its failure comes too late to undo the
    // save. The caller gets 200, and the log line is the trace of what went wrong.
    standin->fault({{"path", "*/audit_logs"}, {"times", 1}, {"status", 500}, {"body", {{"message", "x"}}}});
    test_support::LogCapture log;
    auto saved = save("<p>kept</p>");
    ASSERT_EQ(saved.status, 200);
    EXPECT_TRUE(log.contains("[MAILBOX] 写审计失败："));
    EXPECT_EQ(rows_of("mailbox_signatures")[0]["html"], "<p>kept</p>");
}

}  // namespace
}  // namespace corvane
