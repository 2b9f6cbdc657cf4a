// Ranking the recent mails of a feedback trial: 2,000 candidates (four gateway pages of 500, with
// real-looking Latin and CJK subjects, a third of them from the disputed mail's domain) ranked
// against the disputed mail's subject, beside `std::stable_sort` of the same mails over keys
// computed beforehand. The difference is what computing the keys (similarity, domain, time) costs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/feedback/chat_support.h"
#include "api/feedback/trial.h"

namespace corvane {
namespace {

constexpr const char* kReferenceSubject = "Invoice 48213 due on 2026-03-14";
constexpr const char* kReferenceDomain = "shop.example";

const std::vector<TrialMail>& candidates() {
    static const std::vector<TrialMail> mails = [] {
        const char* subjects[] = {"Invoice {} due on 2026-03-{}", "Re: Weekly report {} attached",
                                  "Your order #{} has shipped", "发票 {} 号已开具，请于 3 月 {} 日前付款",
                                  "回复：第 {} 周工作周报", "您的订单 {} 已发货", "Meeting notes for project {}",
                                  "Payment reminder: invoice {} ({} days left)"};
        const char* domains[] = {"shop.example", "mail.shop.example", "news.example", "bank.example"};
        std::vector<TrialMail> out;
        for (int i = 0; i < 2000; ++i) {
            std::string subject = subjects[i % 8];
            for (int value : {40000 + i * 7, i % 28 + 1}) {
                const auto at = subject.find("{}");
                if (at != std::string::npos) subject.replace(at, 2, std::to_string(value));
            }
            TrialMail mail;
            mail.id = "mail-" + std::to_string(i);
            mail.subject = std::move(subject);
            mail.sender_domain = domains[(i / 3) % 4];
            mail.sender_address = "billing@" + *mail.sender_domain;
            // Many equal times, so the stable order is exercised.
            mail.received_at = "2026-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
                               "T09:00:00.000Z";
            out.push_back(std::move(mail));
        }
        return out;
    }();
    return mails;
}

void BM_RankTrialMails2000(benchmark::State& state) {
    const auto& mails = candidates();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rank_trial_mails(mails, kReferenceDomain, kReferenceSubject, 4));
    }
}
BENCHMARK(BM_RankTrialMails2000)->Unit(benchmark::kMicrosecond);

struct Keyed {
    SimilarMailKey key;
    TrialMail mail;
};

void BM_StableSortPrecomputedKeys2000(benchmark::State& state) {
    const auto& mails = candidates();
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < mails.size(); ++i)
        keyed.push_back({{i % 3 == 0, static_cast<double>(i % 17) / 17.0, static_cast<std::int64_t>(i % 28)}, mails[i]});
    for (auto _ : state) {
        std::vector<Keyed> copy = keyed;
        std::stable_sort(copy.begin(), copy.end(),
                         [](const Keyed& a, const Keyed& b) { return similar_mail_order(a.key, b.key); });
        copy.resize(4);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StableSortPrecomputedKeys2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
