/*
 * Tries a label plan by running the relabel preview twice over the same mail ids and comparing the
 * two answers index by index. The trial first reads the recent rows and the label catalogue,
 * narrows them to similar mails and ranks those, so a failed read ends it before a preview starts.
 * The disputed mail leads the sample list, and the order of that list ties ids, previews and
 * rendered samples together. Counts and sentence come only from the pairs `judged_label_pairs`
 * gives back; the remaining samples are reported as failed.
 */
#include "api/feedback/label_trial.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/feedback/context.h"
#include "api/feedback/label_names.h"
#include "api/feedback/pieces.h"
#include "api/feedback/texts.h"
#include "api/feedback/trial.h"
#include "api/label_ai/label_relabel_preview.h"
#include "api/labels/catalogue.h"

namespace corvane {

namespace {

constexpr std::size_t kLabelTrialSimilarMails = 4;
// 30 days of 86,400 seconds. The sentences of `same_kind_json` spell out "30 days", so a new
// window needs new texts too.
constexpr auto kLabelTrialWindow = std::chrono::seconds(2'592'000);
// What the baseline answers when its thread ended early.
constexpr std::string_view kBaselineCutShort = "基线预览意外中断";

using LabelTrialEntry = std::optional<std::vector<std::string>>;

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Order does not count: for lists without repeats, equal sizes and one-way containment already
// mean equal sets. {a, b} and {b, a} agree, {a} and {a, b} differ by size.
bool labels_differ(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (before.size() != after.size()) return true;
    return std::any_of(before.begin(), before.end(), [&](const std::string& key) { return !holds(after, key); });
}

// A run shorter than the sample list reads as "no answer" for the missing places, so a short
// answer cannot cause an out-of-range read.
LabelTrialEntry entry_at(const RelabelPreviewResult& run, std::size_t i) {
    return i < run.size() ? run[i] : std::nullopt;
}

}  // namespace

nlohmann::json same_kind_json(std::string_view kind, std::size_t count, bool capped, std::string_view language) {
    const bool en = language == "en";
    std::string sentence;
    if (count == 0) {
        sentence = pick_localized_text(language, {"最近 30 天没有别的同类邮件要改",
                                                  "No other similar emails from the last 30 days need changes"});
    } else if (en) {
        sentence = fmt::format("After you confirm, {}{} similar emails from the last 30 days will be {}",
                               capped ? "at least " : "", count,
                               kind == "handling" ? "re-checked with the new rule" : "re-categorized");
    } else {
        // The first placeholder also supplies the blank before the number: 7 gives "同类的 7 封", a
        // capped 7 gives "同类的至少 7 封".
        sentence = fmt::format("确认后，最近 30 天同类的{}{} 封{}", capped ? "至少 " : " ", count,
                               kind == "handling" ? "也会按新规则重新判断" : "也会重新分类");
    }
    return {{"count", count}, {"capped", capped}, {"sentence", std::move(sentence)}};
}

std::map<std::string, std::string> collect_description_overrides(const std::vector<LabelRewrite>& rewrites) {
    std::map<std::string, std::string> overrides;
    for (const auto& rewrite : rewrites) overrides[rewrite.label_key] = rewrite.description;
    return overrides;
}

ApiResult<nlohmann::json> run_label_rule_trial(const AppState& state, const RequestContext& context,
                                               const FeedbackContext& mail, const LabelPlan& plan,
                                               const std::function<SysTime()>& now) {
    const std::string_view lang = mail.lang;
    const bool en = lang == "en";
    const std::vector<std::string> rewritten = entry_keys(plan.rewrites);

    GatewayQuery filters = scope_filter(context);
    // Rows with `deleted_at` or `labels_edited_at` set stay out of both the samples and the
    // same-kind count. `now` is asked once, so the window has a single start.
    filters.query_param("select", kTrialRowColumns)
        .query_filter_owned("received_at", "gte", format_rfc3339_millis(now() - kLabelTrialWindow))
        .query_filter("deleted_at", "is", "null")
        .query_filter("labels_edited_at", "is", "null");
    auto recent = read_recent_trial_rows(context, filters);
    if (!recent) return refuse(std::move(recent.error()));
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    // The empty link map leaves the candidates without a work; the label trial reads no works.
    const std::vector<TrialMail> same_kind = label_trial_candidates(
        build_trial_candidates(visible_trial_rows(recent->rows, *catalogue, context.profile_id), {}), mail.id, rewritten);
    // Only the ranking is cut to four. The whole `same_kind` list is kept for the count in the
    // answer, so 12 similar mails give at most 4 samples but a count of 12.
    const std::vector<TrialMail> ranked = rank_trial_mails(
        same_kind, mail.sender_domain.value_or(""), mail.subject, kLabelTrialSimilarMails);

    std::vector<TrialSample> samples{{mail.id, current_mail_sample_json(mail)}};
    add_trial_samples(samples, ranked);
    const std::vector<std::string> ids = sample_ids(samples);
    const std::vector<std::string> keys = entry_keys(mail.labels);

    // Placeholders that let both results outlive the block below; each is overwritten there before
    // it is read.
    ApiResult<RelabelPreviewResult> before = refuse(context_read_failed(lang));
    ApiResult<RelabelPreviewResult> after = refuse(context_read_failed(lang));
    {
        // The baseline is constructed before this thread starts its own run and joined after it,
        // which lets the two overlap. It gets no overrides and so judges by the catalogue's
        // descriptions.
        BaselineRelabelPreview baseline(state, context, ids, keys);
        after = preview_relabel(state, context, ids, keys, collect_description_overrides(plan.rewrites));
        before = baseline.join();
    }
    if (!before) {
        // A baseline thread that ended by an exception reads as this trial's own failed read.
        if (before.error().status == 500 && before.error().message == kBaselineCutShort)
            return refuse(context_read_failed(lang));
        return refuse(std::move(before.error()));
    }
    if (!after) return refuse(std::move(after.error()));

    nlohmann::json rendered = nlohmann::json::array();
    std::vector<std::pair<LabelTrialEntry, LabelTrialEntry>> sides;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        LabelTrialEntry b = entry_at(*before, i), a = entry_at(*after, i);
        // A sample with only one side answered is shown as unchanged, since there is nothing to
        // compare it with.
        const bool changed = b && a && labels_differ(*b, *a);
        // Moves out the sample's JSON but leaves the list's length alone, which the failed count
        // below still needs.
        rendered.push_back(finish_trial_sample(std::move(samples[i].second), i == 0, label_state_json(b, mail),
                                               label_state_json(a, mail), changed));
        sides.emplace_back(std::move(b), std::move(a));
    }
    const auto pairs = judged_label_pairs(sides);
    const std::size_t tried = pairs.size();
    // Five samples with four judged pairs give 4 tried and 1 failed.
    const std::size_t failed = samples.size() - tried;
    std::size_t changed = 0;
    for (const auto& [b, a] : pairs) changed += labels_differ(b, a);

    std::string sentence;
    if (tried == 0) {
        sentence = pick_localized_text(lang, {"这次没试成，请稍后再试", "The trial didn't go through. Please try again later."});
    } else {
        std::vector<std::string> notes;
        for (const auto& rewrite : plan.rewrites) {
            // Counts one direction per label: mails entering a label the plan wants on the
            // disputed mail, mails leaving any other rewritten label. A mail going from {a} to {b}
            // can count in two notes, so the notes may add up to more than `changed`.
            const bool target = holds(plan.labels, rewrite.label_key);
            std::size_t n = 0;
            for (const auto& [b, a] : pairs)
                n += target ? (!holds(b, rewrite.label_key) && holds(a, rewrite.label_key))
                            : (holds(b, rewrite.label_key) && !holds(a, rewrite.label_key));
            if (n == 0) continue;
            const std::string name = label_name_for_key(rewrite.label_key, mail.labels);
            if (target)
                notes.push_back(en ? fmt::format("{} would move into \"{}\"", n, name) : fmt::format("{} 封会分到『{}』", n, name));
            else
                notes.push_back(en ? fmt::format("{} would leave \"{}\"", n, name) : fmt::format("{} 封会从『{}』移出", n, name));
        }
        // `notes` can be empty although mails changed, for instance when a mail only leaves a
        // wanted label; the middle sentence then gives the bare number.
        if (changed == 0)
            sentence = fmt::format(fmt::runtime(en ? "Tried {} emails and nothing changed" : "试了 {} 封，结果都没变"), tried);
        else if (notes.empty())
            sentence = fmt::format(fmt::runtime(en ? "With the new rules: of these {} emails, {} would change category"
                                                   : "改了之后：这 {} 封里 {} 封的分类有变化"),
                                   tried, changed);
        else
            sentence = fmt::format(fmt::runtime(en ? "With the new rules: of these {} emails, {}" : "改了之后：这 {} 封里 {}"),
                                   tried, fmt::join(notes, en ? ", " : "，"));
        if (failed > 0) sentence += fmt::format(fmt::runtime(en ? ", {} couldn't be tried" : "，{} 封没试成"), failed);
    }
    return nlohmann::json{{"issue", "label"},
                          {"samples", std::move(rendered)},
                          {"conclusion", trial_conclusion_json(tried, changed, failed, std::move(sentence))},
                          {"sameKind", same_kind_json("label", same_kind.size(), recent->capped, lang)}};
}

}  // namespace corvane
