#include "mail/imap_commands.h"

#include <date/date.h>

#include <algorithm>

#include "base/unicode.h"

namespace corvane {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void sort_unique(std::vector<std::uint32_t>& uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
}

std::string uid_set(const std::vector<std::uint32_t>& uids, std::size_t begin, std::size_t end) {
    std::string set;
    for (std::size_t i = begin; i < end; ++i) {
        if (!set.empty()) set += ',';
        set += std::to_string(uids[i]);
    }
    return set;
}

Result<std::vector<std::uint32_t>> uid_search(ImapSession& session, const std::string& key) {
    auto reply = session.command("UID SEARCH " + key);
    if (!reply) return fail(reply.error());
    std::vector<std::uint32_t> uids;
    for (const auto& response : reply->untagged) {
        if (response.name != "SEARCH") continue;
        for (const auto& value : response.values) {
            if (auto uid = value.as_number()) uids.push_back(*uid);
        }
    }
    sort_unique(uids);
    return uids;
}

// The attributes of one FETCH item, looked up by name in any case.
template <class Value>
Value* fetch_item(Value& list, std::string_view name) {
    for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
        if (list.items[i].is_atom() && ascii_iequals(list.items[i].text, name)) {
            return &list.items[i + 1];
        }
    }
    return nullptr;
}

template <class Reply, class Each>
void for_each_fetch(Reply& reply, Each each) {
    for (auto& response : reply.untagged) {
        if (response.name != "FETCH" || response.values.empty() || !response.values[0].is_list()) {
            continue;
        }
        each(response.values[0]);
    }
}

std::optional<std::uint32_t> fetch_uid(const imap::ImapValue& item) {
    const imap::ImapValue* uid = fetch_item(item, "UID");
    return uid ? uid->as_number() : std::nullopt;
}

std::optional<SysTime> fetch_internal_date(const imap::ImapValue& item) {
    const imap::ImapValue* date = fetch_item(item, "INTERNALDATE");
    if (date == nullptr || !date->is_string_like()) return std::nullopt;
    return parse_internal_date(date->text);
}

bool read_digits(std::string_view text, std::size_t& p, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = 0; i < count; ++i, ++p) {
        if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
        out = out * 10 + (text[p] - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t& p, char c) {
    if (p >= text.size() || text[p] != c) return false;
    ++p;
    return true;
}

}  // namespace

std::optional<SysTime> parse_internal_date(std::string_view text) {
    std::size_t p = 0;
    if (p < text.size() && text[p] == ' ') ++p;
    int day = 0;
    if (!read_digits(text, p, 1, day)) return std::nullopt;
    if (p < text.size() && text[p] >= '0' && text[p] <= '9') day = day * 10 + (text[p++] - '0');
    if (!expect(text, p, '-') || p + 3 > text.size()) return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (ascii_iequals(text.substr(p, 3), kMonths[m])) month = m + 1;
    }
    if (month == 0) return std::nullopt;
    p += 3;
    int year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
    if (!expect(text, p, '-') || !read_digits(text, p, 4, year) || !expect(text, p, ' ') ||
        !read_digits(text, p, 2, hour) || !expect(text, p, ':') ||
        !read_digits(text, p, 2, minute) || !expect(text, p, ':') ||
        !read_digits(text, p, 2, second) || !expect(text, p, ' ') || p >= text.size()) {
        return std::nullopt;
    }
    const char sign = text[p++];
    if ((sign != '+' && sign != '-') || !read_digits(text, p, 2, zh) ||
        !read_digits(text, p, 2, zm) || p != text.size()) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                   date::day(static_cast<unsigned>(day))};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60 || zm > 59) return std::nullopt;
    const auto offset = std::chrono::hours(zh) + std::chrono::minutes(zm);
    const auto local = date::sys_days(ymd) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second);
    return SysTime(sign == '+' ? local - offset : local + offset);
}

std::string imap_since_date(SysTime start) {
    const auto day = date::floor<date::days>(start - std::chrono::seconds(86400));
    const date::year_month_day ymd(day);
    return fmt::format("{:02}-{}-{:04}", static_cast<unsigned>(ymd.day()),
                       kMonths[static_cast<unsigned>(ymd.month()) - 1],
                       static_cast<int>(ymd.year()));
}

Result<std::uint32_t> imap_select_folder(ImapSession& session, const std::string& folder) {
    const std::string message = fmt::format("打不开文件夹 {}", folder);
    ImapCommand command{{"EXAMINE ", false}};
    if (auto ok = append_imap_string(command, folder); !ok) return fail(message, ok.error());
    auto reply = session.command(command);
    if (!reply) return fail(message, reply.error());
    for (const auto& response : reply->untagged) {
        if (response.status == "OK" && response.code == "UIDVALIDITY") {
            imap::ImapValue number{imap::ImapValue::Kind::atom, response.code_args, {}};
            if (auto value = number.as_number()) return *value;
        }
    }
    return 0u;
}

Result<std::vector<std::uint32_t>> imap_list_all_uids(ImapSession& session) {
    auto uids = uid_search(session, "ALL");
    if (!uids) return fail("列出邮件失败", uids.error());
    return uids;
}

Result<std::vector<std::uint32_t>> imap_search_new_uids(ImapSession& session,
                                                        std::uint32_t last_uid, std::size_t limit) {
    if (last_uid > 0) {
        // "n:*" also matches the highest UID when that is not above n, so filter.
        auto uids = uid_search(session, fmt::format("UID {}:*", std::uint64_t{last_uid} + 1));
        if (!uids) return fail("查新邮件失败", uids.error());
        std::erase_if(*uids, [&](std::uint32_t uid) { return uid <= last_uid; });
        return uids;
    }
    auto uids = imap_list_all_uids(session);
    if (!uids) return uids;
    if (uids->size() > limit) uids->erase(uids->begin(), uids->end() - static_cast<long>(limit));
    return uids;
}

Result<std::vector<std::uint32_t>> imap_search_since(ImapSession& session, SysTime start) {
    auto uids = uid_search(session, "SINCE " + imap_since_date(start));
    if (!uids) return fail("按日期列出邮件失败", uids.error());
    return uids;
}

Result<std::vector<std::uint32_t>> imap_search_uid_set(ImapSession& session,
                                                       const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return std::vector<std::uint32_t>{};
    auto found = uid_search(session, "UID " + uid_set(uids, 0, uids.size()));
    if (!found) return fail("查邮件还在不在失败", found.error());
    // A server may answer for a range's neighbours; only the UIDs asked about count.
    std::erase_if(*found, [&](std::uint32_t uid) {
        return std::find(uids.begin(), uids.end(), uid) == uids.end();
    });
    return found;
}

Result<std::vector<std::uint32_t>> imap_search_message_ids(ImapSession& session,
                                                           const std::vector<std::string>& ids) {
    std::vector<std::uint32_t> found;
    for (std::size_t group = 0; group < ids.size(); group += 10) {
        std::vector<std::string> keys;
        for (std::size_t i = group; i < std::min(ids.size(), group + 10); ++i) {
            const std::string id(trim_unicode_space(to_valid_utf8(ids[i])));
            if (id.empty()) continue;
            auto quoted = imap_quoted(id);
            if (!quoted) continue;  // CR or LF
            keys.push_back("HEADER Message-ID " + *quoted);
        }
        if (keys.empty()) continue;
        std::string chain = keys.back();
        for (std::size_t i = keys.size() - 1; i-- > 0;)
            chain = fmt::format("OR {} {}", keys[i], chain);
        auto uids = uid_search(session, chain);
        if (!uids) return fail("按 Message-ID 找邮件失败", uids.error());
        found.insert(found.end(), uids->begin(), uids->end());
    }
    sort_unique(found);
    return found;
}

Result<std::vector<FetchedMessage>> imap_fetch_messages(ImapSession& session,
                                                        const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) return std::vector<FetchedMessage>{};
    auto tag = imap_send_fetch(session, uids);
    if (!tag) return fail(std::move(tag.error()));
    return imap_finish_fetch(session, *tag);
}

Result<std::string> imap_send_fetch(ImapSession& session, const std::vector<std::uint32_t>& uids) {
    auto tag = session.send(ImapCommand{
        {fmt::format("UID FETCH {} (UID FLAGS INTERNALDATE BODY.PEEK[])",
                     uid_set(uids, 0, uids.size())),
         false}});
    if (!tag) return fail("下载邮件失败", tag.error());
    return tag;
}

Result<std::vector<FetchedMessage>> imap_finish_fetch(ImapSession& session,
                                                      const std::string& tag) {
    auto reply = session.finish(tag);
    if (!reply) return fail("下载邮件失败", reply.error());
    std::vector<FetchedMessage> messages;
    for_each_fetch(*reply, [&](imap::ImapValue& item) {
        const auto uid = fetch_uid(item);
        imap::ImapValue* body = fetch_item(item, "BODY[]");
        if (!uid || body == nullptr || body->kind != imap::ImapValue::Kind::string) return;
        FetchedMessage message;
        message.raw = std::move(body->text);
        message.uid = *uid;
        message.received_at = fetch_internal_date(item);
        if (const imap::ImapValue* flags = fetch_item(item, "FLAGS"); flags && flags->is_list()) {
            message.seen = std::any_of(flags->items.begin(), flags->items.end(), [](const auto& f) {
                return f.is_atom() && ascii_iequals(f.text, "\\Seen");
            });
        }
        messages.push_back(std::move(message));
    });
    return messages;
}

Result<std::vector<std::pair<std::uint32_t, SysTime>>> imap_fetch_received_times(
    ImapSession& session, const std::vector<std::uint32_t>& uids) {
    std::vector<std::pair<std::uint32_t, SysTime>> times;
    for (std::size_t begin = 0; begin < uids.size(); begin += 500) {
        const std::size_t end = std::min(uids.size(), begin + 500);
        auto reply = session.command(
            fmt::format("UID FETCH {} (UID INTERNALDATE)", uid_set(uids, begin, end)));
        if (!reply) return fail("查邮件收到时间失败", reply.error());
        for_each_fetch(*reply, [&](const imap::ImapValue& item) {
            const auto uid = fetch_uid(item);
            const auto date = fetch_internal_date(item);
            if (uid && date) times.emplace_back(*uid, *date);
        });
    }
    return times;
}

std::optional<FolderKind> classify_folder(std::string_view name,
                                          const std::vector<std::string>& attributes) {
    const auto has = [&](std::string_view attribute) {
        return std::any_of(attributes.begin(), attributes.end(),
                           [&](const std::string& a) { return ascii_iequals(a, attribute); });
    };
    if (has("\\Noselect") || has("\\NonExistent")) return std::nullopt;
    if (ascii_iequals(name, "INBOX")) return FolderKind::inbox;
    if (has("\\All")) return FolderKind::all;
    if (has("\\Trash")) return FolderKind::trash;
    if (has("\\Junk")) return FolderKind::junk;
    if (has("\\Sent") || has("\\Drafts")) return FolderKind::sent_or_drafts;
    return FolderKind::other;
}

Result<std::vector<std::string>> imap_list_folders(ImapSession& session) {
    auto reply = session.command("LIST \"\" \"*\"");
    if (!reply) return fail("列出文件夹失败", reply.error());
    std::vector<std::pair<FolderKind, std::string>> folders;
    for (const auto& response : reply->untagged) {
        if (response.name != "LIST" || response.values.size() < 3 ||
            !response.values[0].is_list() || !response.values[2].is_string_like()) {
            continue;
        }
        std::vector<std::string> attributes;
        for (const auto& a : response.values[0].items) attributes.push_back(a.text);
        if (auto kind = classify_folder(response.values[2].text, attributes)) {
            folders.emplace_back(*kind, response.values[2].text);
        }
    }
    const auto any = [&](FolderKind kind) {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const auto& f) { return f.first == kind; });
    };
    if (!any(FolderKind::inbox)) folders.emplace_back(FolderKind::inbox, "INBOX");
    if (any(FolderKind::all)) {
        std::erase_if(folders, [](const auto& f) {
            return f.first == FolderKind::other || f.first == FolderKind::sent_or_drafts;
        });
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& f : folders) names.push_back(std::move(f.second));
    return names;
}

std::vector<std::string> order_folders(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& preferred) {
    std::vector<std::string> inbox, named, rest;
    for (const auto& folder : folders) {
        if (ascii_iequals(folder, "INBOX")) {
            inbox.push_back(folder);
        } else if (std::find(preferred.begin(), preferred.end(), folder) != preferred.end()) {
            named.push_back(folder);
        } else {
            rest.push_back(folder);
        }
    }
    const auto position = [&](const std::string& name) {
        return std::find(preferred.begin(), preferred.end(), name) - preferred.begin();
    };
    std::stable_sort(named.begin(), named.end(),
                     [&](const auto& a, const auto& b) { return position(a) < position(b); });
    inbox.insert(inbox.end(), named.begin(), named.end());
    inbox.insert(inbox.end(), rest.begin(), rest.end());
    return inbox;
}

}  // namespace corvane
