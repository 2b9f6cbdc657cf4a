// Small views of mail rows that scene requests show or hand to the AI service: the samples of a
// preview, the mails a prompt draft is written from, and the body excerpt both use. Rows are JSON
// objects as the gateway returns them; a field counts as text only when it is a JSON string.
// Pure; never fail; any thread may call these.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The part of a mail body scene requests use.
inline constexpr std::size_t kMailBodyExcerptChars = 800;

// body_text when it is non-empty text, else body_preview when it is text, else ""; its first 800
// characters.
std::string mail_body_excerpt(const nlohmann::json& row);

// The rows whose sender_address the definition's domains accept (equal or a subdomain), in order.
std::vector<const nlohmann::json*> matching_preview_mails(std::span<const nlohmann::json> rows,
                                                          const nlohmann::ordered_json& definition);

// One {"id", "subject", "senderAddress", "title"} per row of the first `count`: the title is
// `title` when not empty, else the subject when non-empty text, else "（无主题）".
nlohmann::ordered_json preview_sample_items(std::span<const nlohmann::json* const> rows,
                                            std::size_t count, std::string_view title);

// The id texts of the rows, in order; rows without one are passed over.
std::vector<std::string> collect_json_ids(std::span<const nlohmann::json> rows);
// The text elements of a JSON value that is an array, in order, empty texts included; none for
// any other value.
std::vector<std::string> json_array_texts(const nlohmann::json& value);
// The sender_address of each sample row ("" when it has none), then the given addresses.
std::vector<std::string> collect_sample_addresses(std::span<const nlohmann::json> rows,
                                                  std::span<const std::string> given);
// The comma-separated pieces that are hyphenated UUIDs as they stand (untrimmed), the first 10.
std::vector<std::string> picked_sample_ids(std::string_view ids);

// The ids that are hyphenated UUIDs of 36 characters, in order, repeats kept.
std::vector<std::string> valid_sample_ids(std::span<const std::string> ids);
// One subject per sample row (its subject text, or ""), and one body excerpt per row.
std::vector<std::string> sample_subjects(std::span<const nlohmann::json> rows);
std::vector<std::string> sample_bodies(std::span<const nlohmann::json> rows);

// The email_id texts of the rows, in order; rows without one are passed over.
std::vector<std::string> collect_email_ids(std::span<const nlohmann::json> rows);

// One {"subject", "sender", "receivedAt", "body"} per feed row, in order, the body from the body
// row of the same id ("" without one).
nlohmann::json prompt_mail_items(std::span<const nlohmann::json> feed_rows,
                                 std::span<const nlohmann::json> body_rows);

}  // namespace corvane
