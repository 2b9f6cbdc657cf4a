/*
 * Checks how mailbox rows are held in memory, how one row becomes an account that can connect, and
 * which JSON shapes of server settings are accepted. A registry starts with neither rows nor key,
 * takes both in one set call and loses both in one clear. A row looked up there is turned into an
 * account, or into the message shown to the user when something is lacking. The helpers build a
 * valid row, and the cases spoil parts of it.
 */
#include "mail/account_registry.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The extra ai_note key is deliberate: settings with a key the reader does not use must still be
// accepted.
nlohmann::json full_settings() {
    return {{"host", "imap.example.com"}, {"port", 993},       {"secure", true},
            {"smtpHost", "smtp.example.com"}, {"smtpPort", 465}, {"smtpSecurity", "tls"},
            {"ai_note", "kept aside"}};
}

// Passing std::nullopt as the password makes a row whose password was never saved.
MailAccountRow row(std::string id, std::string email, std::optional<std::string> password = "pw",
                   nlohmann::json settings = full_settings()) {
    return MailAccountRow{std::move(id), std::move(email), "active", std::move(password),
                          std::move(settings)};
}

TEST(MailAccountRegistry, LoadsClearsAndForgetsAsWholes) {
    MailAccountRegistry registry;
    EXPECT_TRUE(registry.snapshot_mail_account_index().empty());
    EXPECT_FALSE(registry.mail_accounts_seal_key());
    registry.forget_mail_account("a");  // not loaded: stays not loaded
    EXPECT_FALSE(registry.mail_accounts_seal_key());

    // An empty list still counts as loaded. The key tells this state from the one before any set
    // call, since the index is empty in both.
    registry.set_mail_accounts("key-1", {});
    EXPECT_TRUE(registry.snapshot_mail_account_index().empty());
    EXPECT_EQ(registry.mail_accounts_seal_key(), "key-1");

    // The second call replaces key and rows together. Id a comes twice, and the lookup must give
    // the first of the two.
    registry.set_mail_accounts("key-2", {row("a", "first@x"), row("b", "b@x"), row("a", "second@x"),
                                         row("c", "c@x")});
    EXPECT_EQ(registry.find_mail_account("a")->email, "first@x");
    // Ids are matched with regard to case.
    EXPECT_FALSE(registry.find_mail_account("A"));
    registry.forget_mail_account("a");
    auto rows = registry.snapshot_mail_account_index();
    // Four rows went in, two of them with id a. Forgetting a must leave just b and c, in their
    // order, so second@x may not surface once first@x is gone.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "b");
    EXPECT_EQ(rows[1].id, "c");
    EXPECT_EQ(registry.mail_accounts_seal_key(), "key-2");

    registry.clear_mail_accounts();
    EXPECT_FALSE(registry.mail_accounts_seal_key());
    EXPECT_FALSE(registry.find_mail_account("b"));
}

TEST(MailAccountRegistry, AccountsFromRows) {
    auto account = mail_account_from_server_row(row("a", "me@x", "secret"));
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(account->settings.host, "imap.example.com");
    EXPECT_EQ(account->settings.port, 993);
    EXPECT_EQ(account->settings.smtpSecurity, SmtpSecurity::tls);
    EXPECT_EQ(account->password, "secret");

    nlohmann::json missing = full_settings();
    missing.erase("secure");
    struct Case {
        MailAccountRow row;
        std::string message;
    };
    // The first row lacks both the secure setting and the password, yet expects the settings
    // message: settings are judged before the password.
    const Case cases[] = {
        {row("a", "me@x", std::nullopt, missing), "me@x 的服务器设置不完整，请在“邮箱管理”里重新连接"},
        {row("a", "me@x", "pw", nlohmann::json("not an object")),
         "me@x 的服务器设置不完整，请在“邮箱管理”里重新连接"},
        {row("a", "me@x", std::nullopt), "me@x 还没有保存密码，请在“邮箱管理”里重新连接"},
    };
    for (const Case& c : cases) {
        auto result = mail_account_from_server_row(c.row);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }

    // An account owns its copies: clearing the registry does not touch it.
    MailAccountRegistry registry;
    registry.set_mail_accounts("k", {row("a", "me@x", "secret")});
    auto made = mail_account_from_server_row(*registry.find_mail_account("a"));
    registry.clear_mail_accounts();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->email, "me@x");
}

TEST(ServerSettingsReading, ObjectAndArrayForms) {
    struct Case {
        nlohmann::json value;
        bool ok;
    };
    nlohmann::json no_secure = full_settings();
    no_secure.erase("secure");
    // The security may also be written as an object whose single key is the choice, here none with
    // a null value.
    nlohmann::json object_security = full_settings();
    object_security["smtpSecurity"] = {{"none", nullptr}};
    nlohmann::json ssl = full_settings();
    ssl["smtpSecurity"] = "SSL";
    nlohmann::json listed = full_settings();
    listed["smtpSecurity"] = nlohmann::json::array({"tls"});
    // Ports that do not fit 16 bits must be refused, not wrapped: 70000 would turn into 4464, and
    // -1 into 65535.
    nlohmann::json big_port = full_settings();
    big_port["port"] = 70000;
    nlohmann::json negative = full_settings();
    negative["smtpPort"] = -1;
    // The array form is positional, in the order host, port, secure, smtpHost, smtpPort,
    // smtpSecurity. It needs exactly six entries, so the lists of five and seven are refused.
    const Case cases[] = {
        {full_settings(), true},
        {object_security, true},
        {nlohmann::json::array({"h", 993, true, "s", 465, "starttls"}), true},
        {no_secure, false},
        {ssl, false},
        {listed, false},
        {big_port, false},
        {negative, false},
        {nlohmann::json::array({"h", 993, true, "s", 465}), false},
        {nlohmann::json::array({"h", 993, true, "s", 465, "tls", 1}), false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deserialize_server_settings(c.value).has_value(), c.ok) << c.value.dump();
    }
    // The table only checks that reading succeeds; this checks that the object form also gives the
    // right choice.
    auto read = deserialize_server_settings(object_security);
    EXPECT_EQ(read->smtpSecurity, SmtpSecurity::none);
}

}  // namespace
}  // namespace corvane
