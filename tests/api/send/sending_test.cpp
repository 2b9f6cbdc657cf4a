// The sending step: the user's message for a server's refusal, the audit metadata, and the record
// and mails-in-flight count around a send (against the gateway stand-in, with the SMTP step
// replaced where a test needs a failure the real server cannot give).

#include "api/send/sending.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/utf8_cut.h"
#include "support/email_world.h"
#include "support/log_capture.h"
#include "updater/state.h"

namespace corvane {
namespace {

// Each row goes through map_smtp_error twice, as a reply and as a forward, because the general
// failure text names the action while the too-large text is shared by both.
TEST(SmtpErrorMap, TextsTheClientReallyGives) {
    const std::string too_big = "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试";
    const std::string reply_failed = "邮件发送失败，请检查该邮箱的 SMTP 配置后重试";
    const std::string forward_failed = "邮件转发失败，请检查该邮箱的 SMTP 配置后重试";
    struct Row {
        std::string text;
        std::string reply;
        std::string forward;
    };
    // The reply code alone does not decide. "552 Mailbox full" gets the general text, while "554
    // 5.3.4 rejected" counts as too large through its enhanced code, with no word about size.
    // Other rows reach the same result by wording alone, in capitals too. An empty error still
    // gives a full sentence.
    const Row rows[] = {
        {"permanent error (552): 552 5.3.4 Message too big", too_big, too_big},
        {"permanent error (554): 554 5.3.4 rejected", too_big, too_big},
        {"permanent error (552): 552 Mailbox full", reply_failed, forward_failed},
        {"permanent error (552): 552 SIZE limit reached", too_big, too_big},
        {"permanent error (552): 552 Requested action aborted: SIZE", too_big, too_big},
        {"permanent error (552): 552 message exceeds fixed maximum", too_big, too_big},
        {"permanent error (550): 550 MESSAGE TOO LARGE", too_big, too_big},
        {"permanent error (535): 535 5.7.8 Authentication credentials invalid", reply_failed,
         forward_failed},
        {"network error: 读取超时", reply_failed, forward_failed},
        {"Connection error: Connection refused", reply_failed, forward_failed},
        {"", reply_failed, forward_failed},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(map_smtp_error(row.text, false), row.reply) << row.text;
        EXPECT_EQ(map_smtp_error(row.text, true), row.forward) << row.text;
    }

    // The English page: our sentence, then the server's own refusal as it wrote it; a failure
    // that is no reply of the server adds nothing.
    const std::string big = "The mail server refused the message as too large. Remove some attachments and try again.";
    const std::string unsent = "The message couldn't be sent. Check this mailbox's SMTP settings and try again.";
    const std::string unforwarded =
        "The message couldn't be forwarded. Check this mailbox's SMTP settings and try again.";
    // The quoted part starts after the "permanent error (552): " prefix, so the class and the
    // bracketed code do not reach the user. With nothing after the prefix, as in the 550 row, the
    // "The mail server said:" line is left out too. Non-ASCII replies are passed on unchanged.
    const Row english[] = {
        {"permanent error (552): 552 5.3.4 Message too big", big + "\nThe mail server said: 552 5.3.4 Message too big",
         big + "\nThe mail server said: 552 5.3.4 Message too big"},
        {"permanent error (552): 552 Mailbox full", unsent + "\nThe mail server said: 552 Mailbox full",
         unforwarded + "\nThe mail server said: 552 Mailbox full"},
        {"transient error (451): 451 4.3.0 请稍后再试", unsent + "\nThe mail server said: 451 4.3.0 请稍后再试",
         unforwarded + "\nThe mail server said: 451 4.3.0 请稍后再试"},
        {"permanent error (550): ", unsent, unforwarded},
        {"network error: 读取超时", unsent, unforwarded},
        {"Connection error: Connection refused", unsent, unforwarded},
    };
    for (const Row& row : english) {
        EXPECT_EQ(map_smtp_error(row.text, false, "en"), row.reply) << row.text;
        EXPECT_EQ(map_smtp_error(row.text, true, "en"), row.forward) << row.text;
    }
    // A long refusal is cut: of the 400 x's, 300 remain after the label. They are ASCII, so size()
    // in bytes equals the number of characters here.
    EXPECT_EQ(map_smtp_error("permanent error (552): " + std::string(400, 'x'), false, "en").size(),
              unsent.size() + std::string("\nThe mail server said: ").size() + 300);
}

TEST(SendAudit, MetadataOfReplyAndForward) {
    SentMailFields fields;
    fields.mailbox_email = "ann@x.org";
    fields.reply_mode = "reply_all";
    fields.subject = "Re: Hi";
    fields.to = {{"Bob", "bob@x.org"}};
    fields.cc = {{"", "cat@x.org"}};
    // The three attachments cover the gaps: contentType is dropped, a missing size or filename
    // becomes null, and source appears only when it holds a value, so the null source of "b"
    // vanishes.
    fields.attachments = {nlohmann::json{{"filename", "a.pdf"}, {"contentType", "application/pdf"}, {"size", 3}},
                          nlohmann::json{{"filename", "b"}, {"source", nullptr}},
                          nlohmann::json{{"source", "original"}, {"size", 9}}};
    // The extra object is merged over the built fields, so "over" replaces "Re: Hi" and status is
    // added. Recipients are reduced to bare addresses, and signature is false because no signature
    // text is set.
    const auto reply = send_audit_metadata(fields, "rec-1", {{"status", "sent"}, {"subject", "over"}});
    EXPECT_EQ(reply, nlohmann::json::parse(R"({
        "sent_email_message_id": "rec-1", "mailbox": "ann@x.org", "subject": "over",
        "to": ["bob@x.org"], "cc": ["cat@x.org"], "bcc": [],
        "attachments": [{"filename": "a.pdf", "size": 3}, {"filename": "b", "size": null},
                        {"filename": null, "size": 9, "source": "original"}],
        "signature": false, "mode": "reply_all", "status": "sent"})"));

    // The same fields are reused, so the differences come from the forward mode, the signature
    // text and the extra value. An extra that is not an object is ignored instead of throwing.
    fields.reply_mode = "forward";
    fields.signature_text = "Ann";
    const auto forward = send_audit_metadata(fields, "rec-2", "not an object");
    EXPECT_FALSE(forward.contains("mode"));
    EXPECT_EQ(forward["signature"], true);
    EXPECT_FALSE(forward.contains("status"));
}

TEST(SendAndRecord, AnExceptionInsideTheSendLowersTheCount) {
    RequestContext context;  // never used: the send throws before any update
    const SmtpSender throws = [](const SmtpConnectParams&, const OutgoingMail&,
                                 const std::string&) -> Result<void> {
        // The count must already be raised while the SMTP step runs. The final check for zero then
        // shows it was lowered while the exception passed through to the caller.
        EXPECT_EQ(mails_in_flight(), 1u);
        throw std::runtime_error("socket exploded");
    };
    EXPECT_THROW(send_and_record(context, "id", MailAccount{}, OutgoingMessage{}, "<m@x>", throws),
                 std::runtime_error);
    EXPECT_EQ(mails_in_flight(), 0u);
}

class SendRecords : public test_support::EmailWorld {};

TEST_F(SendRecords, ALongErrorIsCutInTheRowButNotForTheCaller) {
    auto ctx = context();
    SentMailFields fields;
    fields.mailbox_id = new_uuid_v4();
    fields.source_email_id = new_uuid_v4();
    fields.reply_mode = "reply";
    fields.subject = "Re: x";
    fields.message_id = "<m@x.org>";
    auto id = insert_sent_record(ctx, fields);
    ASSERT_TRUE(id) << id.error().message;

    std::string long_error;
    // Each of these characters takes three bytes in UTF-8, so the text is 1500 characters but 4500
    // bytes. A cut at 1000 bytes would split the 334th character; the row must hold 1000 whole
    // characters.
    for (int i = 0; i < 1500; ++i) long_error += "错";
    test_support::LogCapture log;
    // This sender serves both sends below, so its check for a count of one also shows that the
    // first send had lowered the count again. It captures long_error by reference, which must
    // therefore outlive both calls.
    const SmtpSender refuses = [&](const SmtpConnectParams&, const OutgoingMail&,
                                   const std::string&) -> Result<void> {
        EXPECT_EQ(mails_in_flight(), 1u);
        return fail(long_error);
    };
    auto failure = send_and_record(ctx, *id, MailAccount{}, OutgoingMessage{}, "<m@x.org>", refuses);
    // A value in the result means failure: it holds the error text, uncut, as does the log line.
    // Only the stored row is shortened.
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, long_error);
    EXPECT_TRUE(log.contains("[SMTP] 发送失败：" + long_error));
    auto rows = standin->control("GET", "rows/sent_email_messages");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_EQ(rows[0]["error_message"], first_chars(long_error, 1000));
    // Fields left unset in SentMailFields are stored as null, not as empty strings.
    EXPECT_TRUE(rows[0]["signature_text"].is_null());
    EXPECT_TRUE(rows[0]["body_html"].is_null());
    EXPECT_EQ(mails_in_flight(), 0u);

    // The gateway is gone for the update after a failure: both lines are logged, the row stays.
    auto second = insert_sent_record(ctx, fields);
    ASSERT_TRUE(second);
    // Set after the second insert and limited to one PATCH, so only the status update of this send
    // is refused.
    standin->fault({{"path", "*/sent_email_messages"}, {"method", "PATCH"}, {"status", 503}, {"times", 1}});
    EXPECT_TRUE(send_and_record(ctx, *second, MailAccount{}, OutgoingMessage{}, "<m@x.org>", refuses));
    EXPECT_TRUE(log.contains("[SMTP] 发信失败，记发送记录也失败：corvane 服务出错了，请稍后再试"));
    // The second row keeps the status it had before the refused update, although the caller was
    // still told that the send failed.
    EXPECT_EQ(standin->control("GET", "rows/sent_email_messages")[1]["status"], "sending");
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
