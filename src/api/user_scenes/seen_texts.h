// The texts a definition's list has kept so far, for the lists that keep each text once (up to a
// few hundred domains or addresses). A text is hashed once, for the question and for its entry;
// the table is open-addressed in place, and the copies it keeps live in one arena released with
// the set. One per reading; not shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <stdexcept>
#include <string_view>

namespace corvane {

// `Slots` is a power of two; the set holds at most three quarters of it, which its callers' list
// limits keep well below.
template <std::size_t Slots, std::size_t ArenaBytes>
class SeenTexts {
    static_assert((Slots & (Slots - 1)) == 0, "Slots is a power of two");

public:
    SeenTexts() : arena_(buffer_.data(), buffer_.size()) {}
    SeenTexts(const SeenTexts&) = delete;
    SeenTexts& operator=(const SeenTexts&) = delete;

    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    bool contains(std::string_view text, std::size_t hash) const { return slots_[find(text, hash)].text != nullptr; }
    // `text` is viewed, not copied: it must not move while the set lives. The text is not in the set.
    void insert(std::string_view text, std::size_t hash) {
        if (++count_ > Slots / 4 * 3) throw std::length_error("SeenTexts is full");
        Slot& slot = slots_[find(text, hash)];
        slot = {text.data(), text.size(), hash};
    }
    // For a text that will move or change: a copy in the arena goes in.
    void insert_copy(std::string_view text, std::size_t hash) {
        char* copy = static_cast<char*>(arena_.allocate(text.empty() ? 1 : text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        insert(std::string_view(copy, text.size()), hash);
    }

private:
    struct Slot {
        const char* text = nullptr;  // none: the slot is free
        std::size_t size = 0;
        std::size_t hash = 0;
    };
    // The slot that holds `text`, or the free slot where it would go.
    std::size_t find(std::string_view text, std::size_t hash) const {
        for (std::size_t at = hash & (Slots - 1);; at = (at + 1) & (Slots - 1)) {
            const Slot& slot = slots_[at];
            if (slot.text == nullptr) return at;
            if (slot.hash == hash && std::string_view(slot.text, slot.size) == text) return at;
        }
    }

    std::array<Slot, Slots> slots_{};
    std::size_t count_ = 0;
    std::array<std::byte, ArenaBytes> buffer_;
    std::pmr::monotonic_buffer_resource arena_;
};

}  // namespace corvane
