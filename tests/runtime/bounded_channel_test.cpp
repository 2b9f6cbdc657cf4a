// The bounded many-producer channel: room, order, time-outs and both ways of closing.

#include "runtime/bounded_channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using BoundedChannelKind = Received<int>::Kind;

TEST(BoundedChannel, FullDropsAndOrderIsKept) {
    auto [sender, receiver] = make_bounded_channel<int>(2);
    EXPECT_EQ(sender.try_send(1), SendStatus::sent);
    EXPECT_EQ(sender.try_send(2), SendStatus::sent);
    // A full channel refuses the new value and keeps the queued ones, so 3 is lost. Taking 1 out
    // frees a place for 4, and the receiver goes on with 2, then 4.
    EXPECT_EQ(sender.try_send(3), SendStatus::full);
    EXPECT_EQ(*receiver.try_receive().value, 1);
    EXPECT_EQ(sender.try_send(4), SendStatus::sent);
    EXPECT_EQ(*receiver.receive_for(1s).value, 2);
    EXPECT_EQ(*receiver.receive_for(1s).value, 4);
    EXPECT_EQ(receiver.try_receive().kind, BoundedChannelKind::empty);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_for(30ms).kind, BoundedChannelKind::empty);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(BoundedChannel, ClosedForTheReceiverOnceEverySenderIsGoneAndDrained) {
    auto channel = make_bounded_channel<int>(10);
    auto receiver = std::move(channel.second);
    {
        auto sender = std::move(channel.first);
        // Two senders now share the channel, and both end with this block. The queued 7 is still
        // delivered first; only then does the receiver see `closed` instead of `empty`.
        auto copy = sender;
        EXPECT_EQ(copy.try_send(7), SendStatus::sent);
    }
    EXPECT_EQ(*receiver.try_receive().value, 7);
    EXPECT_EQ(receiver.receive_for(10s).kind, BoundedChannelKind::closed);
}

TEST(BoundedChannel, AWaitingReceiverWakesForAValueAndForTheEnd) {
    auto channel = make_bounded_channel<int>(10);
    auto receiver = std::move(channel.second);
    // The optional lets the producer thread destroy the last sender at a chosen moment, while the
    // variable itself lives until after the join.
    std::optional<ChannelSender<int>> sender(std::move(channel.first));
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        sender->try_send(5);
        std::this_thread::sleep_for(20ms);
        sender.reset();
    });
    EXPECT_EQ(*receiver.receive_for(10s).value, 5);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_for(10s).kind, BoundedChannelKind::closed);
    // Far below the 10 s limit, so the wait was ended by the sender's destruction and not by its
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    producer.join();
}

TEST(BoundedChannel, ClosedForSendersOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_bounded_channel<int>(1);
    { auto gone = std::move(receiver); }
    // The channel has a free place, so the refusal comes from the destroyed receiver; the
    // moved-from variable does not keep the channel open.
    EXPECT_EQ(sender.try_send(1), SendStatus::closed);
}

TEST(BoundedChannel, ManyProducers) {
    auto [sender, receiver] = make_bounded_channel<int>(100000);
    std::vector<std::thread> producers;
    // The capacity exceeds the 8 × 1000 values sent, so no send finds the channel full and the
    // count must be exact.
    for (int t = 0; t < 8; ++t)
        producers.emplace_back([&sender = sender] {
            for (int i = 0; i < 1000; ++i) sender.try_send(i);
        });
    for (auto& p : producers) p.join();
    // The producers have been joined, so polling is enough: the first result without a value means
    // the channel is drained.
    int count = 0;
    while (receiver.try_receive().kind == BoundedChannelKind::value) ++count;
    EXPECT_EQ(count, 8000);
}

}  // namespace
}  // namespace corvane
