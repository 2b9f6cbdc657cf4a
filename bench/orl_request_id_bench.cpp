// The ORL request id over a 500-label catalogue (real-sized texts, a third of the labels under a
// parent, every tenth disabled) beside OpenSSL's SipHash-1-3 over the very bytes the id hashes,
// laid out in one buffer beforehand. The id also sorts the labels and formats the text, so the
// target is at most twice the bare hash.
// target: BM_OrlRequestId500 time / BM_OpenSslSipHash500 <= 2

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/label_ai/orl.h"
#include "base/siphash.h"
#include "support/openssl_siphash.h"

namespace corvane {
namespace {

std::vector<EmailLabel> catalogue_500() {
    std::vector<EmailLabel> labels;
    for (int i = 0; i < 500; ++i) {
        EmailLabel l;
        l.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        l.key = fmt::format("c_{:08x}", (i * 2654435761u) & 0xFFFFFFFF);
        l.name = fmt::format("客户往来 {}", i);
        l.description = fmt::format("来自客户的询价、报价和订单确认邮件，编号 {}。不含发票。", i);
        l.examples = fmt::format("询价单 {}\n订单确认 {}\nRe: quotation request #{}", i, i, i);
        l.enabled = i % 10 != 9;
        if (i % 3 == 1) l.parent_key = labels[i - 1].key;
        labels.push_back(std::move(l));
    }
    return labels;
}

// The id's byte stream, built the slow obvious way.
std::string hashed_bytes(const std::vector<EmailLabel>& labels) {
    std::vector<const EmailLabel*> enabled;
    for (const auto& l : labels)
        if (l.enabled) enabled.push_back(&l);
    std::stable_sort(enabled.begin(), enabled.end(),
                     [](const EmailLabel* a, const EmailLabel* b) { return a->key < b->key; });
    std::string bytes;
    for (const EmailLabel* l : enabled) {
        for (const std::string* text : {&l->key, &l->name, &l->description, &l->examples})
            bytes += *text + '\xFF';
        bytes += l->parent_key ? '\x01' : '\x00';
        bytes += std::string(7, '\0');
        if (l->parent_key) bytes += *l->parent_key + '\xFF';
    }
    return bytes;
}

void BM_OrlRequestId500(benchmark::State& state) {
    const auto labels = catalogue_500();
    for (auto _ : state) benchmark::DoNotOptimize(build_orl_request_id("8d6f2c1e-mail", labels));
    state.SetLabel(fmt::format("{} bytes hashed", hashed_bytes(labels).size()));
}
BENCHMARK(BM_OrlRequestId500);

void BM_OpenSslSipHash500(benchmark::State& state) {
    const std::string bytes = hashed_bytes(catalogue_500());
    test_support::OpenSslSipHash13 openssl;
    for (auto _ : state) benchmark::DoNotOptimize(openssl.hash(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OpenSslSipHash500);

// Our general hasher over the same one buffer. The id feeds the same SipHash-1-3 the labels'
// fields where they lie, without laying them out first: the gap between the id and this row is
// what the sort and reading the fields one by one cost.
void BM_OurSipHash500(benchmark::State& state) {
    const std::string bytes = hashed_bytes(catalogue_500());
    for (auto _ : state) {
        SipHasher13 hasher;
        hasher.write(bytes);
        benchmark::DoNotOptimize(hasher.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OurSipHash500);

}  // namespace
}  // namespace corvane
