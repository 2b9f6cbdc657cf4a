// A member with one connected mailbox of the team, as the sending step finds it: its row in the
// local database and its entry in the account list, with the SMTP server and password a suite
// gives. Helpers seed the mailbox's signature and read back the stand-in's rows.
#pragma once

#include <cstdint>
#include <string>

#include "base/base64.h"
#include "support/email_world.h"

namespace corvane::test_support {

class SendingWorld : public EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        mailbox_id = new_uuid_v4();
        local("INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) VALUES ('" +
              mailbox_id + "', '" + mailbox_address() + "', 't', 't', '" + team_id + "')");
        use_account(smtp_port(), smtp_password());
    }

    virtual std::string mailbox_address() const { return "ann@corvane.test"; }
    virtual std::uint16_t smtp_port() const { return 465; }
    virtual std::string smtp_password() const { return "pw"; }

    // The mailbox sends through smtp.corvane.test on `port` with implicit TLS.
    void use_account(std::uint16_t port, const std::string& password) {
        state.mail_accounts->set_mail_accounts(
            "key", {MailAccountRow{mailbox_id,
                                   mailbox_address(),
                                   "connected",
                                   password,
                                   {{"host", "imap.corvane.test"},
                                    {"port", 993},
                                    {"secure", true},
                                    {"smtpHost", "smtp.corvane.test"},
                                    {"smtpPort", port},
                                    {"smtpSecurity", "tls"}}}});
    }

    // The mailbox's signature: a line of text and one 10 × 10 PNG picture.
    void seed_signature(const std::string& image_id, const std::string& image_bytes) {
        standin->control("POST", "rows/mailbox_signatures",
                         {{"organization_id", organization_id},
                          {"mailbox_email", mailbox_address()},
                          {"html", "<p>Ann Lee</p><img src=\"sig-image:" + image_id +
                                       "\" alt=\"\" width=\"10\" height=\"10\">"},
                          {"images",
                           {{{"id", image_id},
                             {"content_type", "image/png"},
                             {"data", base64_encode(image_bytes)},
                             {"width", 10},
                             {"height", 10},
                             {"size", image_bytes.size()}}}},
                          {"updated_at", "2026-01-01T00:00:00.000Z"}});
    }

    nlohmann::json rows(const std::string& table) { return standin->control("GET", "rows/" + table); }

    std::string mailbox_id;
    int uid = 0;
};

}  // namespace corvane::test_support
