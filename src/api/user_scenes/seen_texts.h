// The texts a definition's list has kept so far, for the lists that keep each text once (up to a
// few hundred domains or addresses). A text is hashed once, for the question and for its entry,
// and the set's nodes, with any copies it keeps, live in one arena released with the set. One per
// reading; not shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <string_view>
#include <unordered_set>

namespace corvane {

template <std::size_t ArenaBytes>
class SeenTexts {
public:
    explicit SeenTexts(std::size_t expected) : arena_(buffer_.data(), buffer_.size()), set_(&arena_) {
        set_.reserve(expected);
    }
    SeenTexts(const SeenTexts&) = delete;
    SeenTexts& operator=(const SeenTexts&) = delete;

    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    bool contains(std::string_view text, std::size_t hash) const { return set_.contains(Entry{text, hash}); }
    // `text` is viewed, not copied: it must not move while the set lives.
    void insert(std::string_view text, std::size_t hash) { set_.insert(Entry{text, hash}); }
    // For a text that will move or change: a copy in the arena goes in.
    void insert_copy(std::string_view text, std::size_t hash) {
        char* copy = static_cast<char*>(arena_.allocate(text.empty() ? 1 : text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        insert(std::string_view(copy, text.size()), hash);
    }

private:
    struct Entry {
        std::string_view text;
        std::size_t hash;
        bool operator==(const Entry& other) const { return text == other.text; }
    };
    struct EntryHash {
        std::size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
    };
    std::array<std::byte, ArenaBytes> buffer_;
    std::pmr::monotonic_buffer_resource arena_;
    std::pmr::unordered_set<Entry, EntryHash> set_;
};

}  // namespace corvane
