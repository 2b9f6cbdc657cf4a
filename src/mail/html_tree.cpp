#include "mail/html_tree.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/unicode.h"

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Node arena. gumbo allocates through these callbacks; nothing goes back to the system before
// the whole tree goes, so the tree needs no recursive clean-up, and a byte budget caps what one
// parse may take. What gumbo frees on the way (token buffers, grown vectors: most of what it
// allocates) is kept on a list per size and handed out again for the next request of that size,
// so a parse keeps working in memory it has already touched instead of faulting in fresh pages.
// The budget counts every request, reused or not, so where a parse stops does not depend on the
// reuse. Exceeding the budget (or running out of memory) leaves the parse with a long jump back
// to `run_gumbo`, which is safe because gumbo keeps all of its state in arena memory and on the
// C frames that the jump discards.

namespace {

constexpr std::size_t kArenaBlockBytes = 256u << 10;
constexpr std::size_t kArenaAlign = alignof(std::max_align_t);
// Each piece is preceded by its size, in a header that keeps the piece aligned.
constexpr std::size_t kPieceHeader = kArenaAlign;
// Freed pieces up to this size are reused; gumbo's larger frees are rare (long text runs).
constexpr std::size_t kPooledBytes = 16u << 10;

// Blocks of the standard size that finished parses leave for the next one, up to a bound. A large
// mail's tree takes megabytes (six for a 1 MB newsletter), and touching that much fresh memory
// on every parse cost more than a third of the parse. Whatever the mail, no more than
// kSpareBlocks blocks (8 MB) stay; the rest go back at once.
constexpr std::size_t kSpareBlocks = 32;

class SpareBlocks {
public:
    // A spare block, or nothing. Holds no lock when it returns.
    void* take() {
        std::lock_guard lock(mutex_);
        return count_ == 0 ? nullptr : blocks_[--count_];
    }
    // Keeps `block` for later, or frees it when enough are kept.
    void give(void* block) {
        {
            std::lock_guard lock(mutex_);
            if (count_ < blocks_.size()) {
                blocks_[count_++] = block;
                return;
            }
        }
        std::free(block);
    }

private:
    std::mutex mutex_;
    std::array<void*, kSpareBlocks> blocks_{};
    std::size_t count_ = 0;
};

// Never destroyed: a parse may still run on another thread while the process exits.
SpareBlocks& spare_blocks() {
    static auto* blocks = new SpareBlocks;
    return *blocks;
}

}  // namespace

struct HtmlArena {
    struct Block {
        Block* prev;
        std::size_t capacity;
        std::size_t used;
    };
    struct FreePiece {
        FreePiece* next;
    };

    explicit HtmlArena(std::size_t budget_bytes) : budget(budget_bytes) {}
    HtmlArena(const HtmlArena&) = delete;
    HtmlArena& operator=(const HtmlArena&) = delete;
    ~HtmlArena() {
        while (head != nullptr) {
            Block* prev = head->prev;
            if (head->capacity == kArenaBlockBytes) {
                spare_blocks().give(head);
            } else {
                std::free(head);
            }
            head = prev;
        }
    }

    std::string input;  // gumbo's source positions and original tag texts point into it
    std::size_t budget;
    std::size_t allocated = 0;
    Block* head = nullptr;
    std::jmp_buf* escape = nullptr;
    // Index: piece size / kArenaAlign.
    std::array<FreePiece*, kPooledBytes / kArenaAlign + 1> free_pieces{};
};

namespace {

constexpr std::size_t kBlockHeader =
    (sizeof(HtmlArena::Block) + kArenaAlign - 1) / kArenaAlign * kArenaAlign;

// The budget: a fixed floor plus a multiple of the input, which covers gumbo's tree and its
// discarded token buffers for real mail with a wide margin.
std::size_t arena_budget(std::size_t input_bytes) { return (32u << 20) + input_bytes * 48; }

// Called from C; must not throw and holds no object with a destructor, as it may long-jump.
void* arena_allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<HtmlArena*>(userdata);
    size = (size + kArenaAlign - 1) / kArenaAlign * kArenaAlign;
    if (size > arena->budget - arena->allocated) std::longjmp(*arena->escape, 1);
    arena->allocated += size;
    // A piece must hold the free list's link once it is given back.
    const std::size_t piece = std::max(size, kArenaAlign);
    if (piece <= kPooledBytes) {
        HtmlArena::FreePiece*& reusable = arena->free_pieces[piece / kArenaAlign];
        if (reusable != nullptr) {
            HtmlArena::FreePiece* result = reusable;
            reusable = result->next;
            return result;
        }
    }
    const std::size_t needed = kPieceHeader + piece;
    HtmlArena::Block* block = arena->head;
    if (block == nullptr || block->capacity - block->used < needed) {
        std::size_t capacity = std::max(needed, kArenaBlockBytes);
        void* memory = capacity == kArenaBlockBytes ? spare_blocks().take() : nullptr;
        if (memory == nullptr) memory = std::malloc(kBlockHeader + capacity);
        if (memory == nullptr) std::longjmp(*arena->escape, 1);
        block = new (memory) HtmlArena::Block{arena->head, capacity, 0};
        arena->head = block;
    }
    unsigned char* start = reinterpret_cast<unsigned char*>(block) + kBlockHeader + block->used;
    block->used += needed;
    std::memcpy(start, &piece, sizeof piece);
    return start + kPieceHeader;
}

void arena_release(void* userdata, void* pointer) {
    if (pointer == nullptr) return;
    auto* arena = static_cast<HtmlArena*>(userdata);
    std::size_t piece = 0;
    std::memcpy(&piece, static_cast<unsigned char*>(pointer) - kPieceHeader, sizeof piece);
    if (piece > kPooledBytes) return;
    HtmlArena::FreePiece*& reusable = arena->free_pieces[piece / kArenaAlign];
    reusable = new (pointer) HtmlArena::FreePiece{reusable};
}

GumboOutput* run_gumbo(HtmlArena& arena, const std::string& input) {
    std::jmp_buf escape;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &arena_allocate;
    options.deallocator = &arena_release;
    options.userdata = &arena;
    // Parse errors are not used, and gumbo copies the open-element stack into each one.
    options.max_errors = 0;
    arena.escape = &escape;
    if (setjmp(escape) != 0) return nullptr;
    return gumbo_parse_with_options(&options, input.data(), input.size());
}

// ---------------------------------------------------------------------------------------------
// Depth scan. It follows the tree builder just far enough to know an upper bound of the open
// elements: every "<letter" anywhere counts as a start tag (also inside comments, attribute
// values and raw text, where a browser would not see one), while an end tag closes elements only
// where the tree builder surely closes at least as much. Formatting elements are counted a second
// time while they may be re-opened later. When a start tag would pass the bound, its "<" becomes
// a blank, so the browser-side parser sees text there.

bool is_void_listed(std::string_view n) {
    return one_of(
        n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
            "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool is_formatting_listed(std::string_view n) {
    return one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                      "strong", "tt", "u"});
}

bool is_heading_listed(std::string_view n) { return one_of(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

bool is_scope_boundary_listed(std::string_view n) {
    return one_of(n, {"applet",         "caption", "html",     "table",  "td",    "th",
                      "marquee",        "object",  "template", "svg",    "math",  "foreignobject",
                      "desc",           "mi",      "mo",       "mn",     "ms",    "mtext",
                      "annotation-xml", "ol",      "ul",       "button", "select"});
}

bool is_table_scope_boundary_listed(std::string_view n) {
    return one_of(n, {"html", "table", "template", "svg", "math"});
}

bool is_special_listed(std::string_view n) {
    return is_scope_boundary_listed(n) || is_heading_listed(n) ||
           one_of(n,
                  {"address",    "area",     "article",  "aside",  "base",  "basefont",  "bgsound",
                   "blockquote", "body",     "br",       "center", "col",   "colgroup",  "dd",
                   "details",    "dir",      "div",      "dl",     "dt",    "embed",     "fieldset",
                   "figcaption", "figure",   "footer",   "form",   "frame", "frameset",  "head",
                   "header",     "hgroup",   "hr",       "iframe", "img",   "input",     "keygen",
                   "li",         "link",     "listing",  "main",   "menu",  "meta",      "nav",
                   "noembed",    "noframes", "noscript", "p",      "param", "plaintext", "pre",
                   "script",     "search",   "section",  "source", "style", "summary",   "tbody",
                   "textarea",   "tfoot",    "thead",    "title",  "tr",    "track",     "wbr",
                   "xmp"});
}

bool is_marker_listed(std::string_view n) {
    return one_of(n, {"td", "th", "caption", "applet", "marquee", "object", "template"});
}

bool closes_p_listed(std::string_view n) {
    return is_heading_listed(n) ||
           one_of(n, {"address", "article", "aside",    "blockquote", "center", "dir",
                      "div",     "dl",      "fieldset", "figcaption", "figure", "footer",
                      "header",  "hgroup",  "menu",     "nav",        "ol",     "p",
                      "ul",      "pre",     "listing",  "plaintext",  "xmp",    "hr",
                      "li",      "dd",      "dt"});
}

bool is_raw_text_listed(std::string_view n) {
    return one_of(
        n, {"style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}


// The lists above by bit, so that each test of a name is one table look-up: the scan asks them
// for every open element at every tag, and comparing with the lists took most of its time.
enum NameClass : unsigned {
    kVoid = 1u << 0,
    kFormatting = 1u << 1,
    kHeading = 1u << 2,
    kScopeBoundary = 1u << 3,
    kTableScopeBoundary = 1u << 4,
    kSpecial = 1u << 5,
    kMarker = 1u << 6,
    kClosesP = 1u << 7,
    kRawText = 1u << 8,
    // The names the scan tests one by one, so that a test of a name is a test of a bit.
    kLi = 1u << 9,
    kDdDt = 1u << 10,
    kTdTh = 1u << 11,
    kTr = 1u << 12,
    kTableSection = 1u << 13,  // tbody, thead, tfoot
    kOption = 1u << 14,        // option, optgroup
    kA = 1u << 15,
    kScriptData = 1u << 16,   // script, plaintext
    kEndNoClose = 1u << 17,   // end tags the scan lets close nothing but "p": br, p, body, html, head
    kTablePart = 1u << 18,    // tbody, tfoot, thead, tr, td, th, caption, colgroup
    kForeignRoot = 1u << 19,  // svg, math
};

unsigned classes_of(std::string_view n) {
    static const auto* table = [] {
        static constexpr std::string_view kAll[] = {
            "a", "address", "annotation-xml", "applet", "area", "article", "aside", "b", "base",
            "basefont", "bgsound", "big", "blockquote", "body", "br", "button", "caption",
            "center", "code", "col", "colgroup", "dd", "desc", "details", "dir", "div", "dl",
            "dt", "em", "embed", "fieldset", "figcaption", "figure", "font", "footer",
            "foreignobject", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6",
            "head", "header", "hgroup", "hr", "html", "i", "iframe", "image", "img", "input",
            "keygen", "li", "link", "listing", "main", "marquee", "math", "menu", "meta", "mi",
            "mn", "mo", "ms", "mtext", "nav", "nobr", "noembed", "noframes", "noscript",
            "object", "ol", "p", "param", "plaintext", "pre", "s", "script", "search",
            "section", "select", "small", "source", "strike", "strong", "style", "summary",
            "svg", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead",
            "title", "tr", "track", "tt", "u", "ul", "wbr", "xmp", "option", "optgroup"};
        auto* map = new std::unordered_map<std::string_view, unsigned>();  // never freed
        for (std::string_view name : kAll) {
            unsigned c = 0;
            if (is_void_listed(name)) c |= kVoid;
            if (is_formatting_listed(name)) c |= kFormatting;
            if (is_heading_listed(name)) c |= kHeading;
            if (is_scope_boundary_listed(name)) c |= kScopeBoundary;
            if (is_table_scope_boundary_listed(name)) c |= kTableScopeBoundary;
            if (is_special_listed(name)) c |= kSpecial;
            if (is_marker_listed(name)) c |= kMarker;
            if (closes_p_listed(name)) c |= kClosesP;
            if (is_raw_text_listed(name)) c |= kRawText;
            if (name == "li") c |= kLi;
            if (one_of(name, {"dd", "dt"})) c |= kDdDt;
            if (one_of(name, {"td", "th"})) c |= kTdTh;
            if (name == "tr") c |= kTr;
            if (one_of(name, {"tbody", "thead", "tfoot"})) c |= kTableSection;
            if (one_of(name, {"option", "optgroup"})) c |= kOption;
            if (name == "a") c |= kA;
            if (one_of(name, {"script", "plaintext"})) c |= kScriptData;
            if (one_of(name, {"br", "p", "body", "html", "head"})) c |= kEndNoClose;
            if (one_of(name, {"tbody", "tfoot", "thead", "tr", "td", "th", "caption", "colgroup"}))
                c |= kTablePart;
            if (one_of(name, {"svg", "math"})) c |= kForeignRoot;
            (*map)[name] = c;
        }
        return map;
    }();
    auto found = table->find(n);
    return found == table->end() ? 0 : found->second;
}


bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class DepthScan {
public:
    explicit DepthScan(std::string& text) : text_(text) {}

    void run() {
        const std::size_t n = text_.size();
        std::size_t i = 0;
        while (i < n) {
            std::size_t lt = text_.find('<', i);
            if (lt == std::string::npos) break;
            i = lt;
            if (text_.compare(i, 4, "<!--") == 0) {
                std::size_t end = text_.find("-->", i + 4);
                ignore_until(end == std::string::npos ? n : end + 3);
                i += 4;
            } else if (i + 1 < n && (text_[i + 1] == '!' || text_[i + 1] == '?')) {
                std::size_t end = text_.compare(i, 9, "<![CDATA[") == 0 ? text_.find("]]>", i)
                                                                        : text_.find('>', i);
                ignore_until(end == std::string::npos ? n : end + 1);
                i += 2;
            } else if (i + 1 < n && text_[i + 1] == '/') {
                if (i + 2 < n && is_ascii_alpha(text_[i + 2])) {
                    std::size_t name_end = 0;
                    std::string name = read_name(i + 2, name_end);
                    bool ignored = i < ignore_end_tags_until_ || sticky_raw_ ||
                                   (!raw_name_.empty() && name != raw_name_);
                    ignore_until(tag_extent(name_end).first);
                    if (!ignored) {
                        raw_name_.clear();
                        end_tag(name, classes_of(name));
                    }
                    i = name_end;
                } else {
                    std::size_t end = text_.find('>', i);
                    ignore_until(end == std::string::npos ? n : end + 1);
                    i += 2;
                }
            } else if (i + 1 < n && is_ascii_alpha(text_[i + 1])) {
                std::size_t name_end = 0;
                std::string name = read_name(i + 1, name_end);
                const unsigned classes = classes_of(name);
                auto [extent_end, self_closing] = tag_extent(name_end);
                bool kept = start_tag(name, classes,
                                      std::string_view(text_).substr(name_end, extent_end - name_end),
                                      self_closing);
                if (!kept) {
                    text_[i] = ' ';
                } else if ((classes & kScriptData) != 0) {
                    // Script data has escape states that can hide its end tag; from here on no
                    // end tag is trusted.
                    sticky_raw_ = true;
                } else if ((classes & kRawText) != 0 && raw_name_.empty()) {
                    raw_name_ = name;
                }
                ignore_until(extent_end);
                i = name_end;
            } else {
                i += 1;
            }
        }
    }

private:
    struct Open {
        std::string name;
        unsigned classes = 0;  // its NameClass bits, looked up once
    };

    // A stop test for `find_open` and `close_nearest`: an open element of one of the classes.
    static auto of_class(unsigned bits) {
        return [bits](const Open& open) { return (open.classes & bits) != 0; };
    }
    // Active formatting entries since the last marker: the tag name with its attribute text.
    using Level = std::vector<std::string>;

    std::string read_name(std::size_t from, std::size_t& end) const {
        std::size_t j = from;
        while (j < text_.size() && !is_tag_space(text_[j]) && text_[j] != '/' && text_[j] != '>') {
            ++j;
        }
        end = j;
        return ascii_lower(std::string_view(text_).substr(from, j - from));
    }

    // Where a tag that starts before `from` ends (one past its ">", or the end of the text), and
    // whether it ends with "/>". Every quote opens a quoted stretch, so the extent found is never
    // shorter than the tokenizer's.
    std::pair<std::size_t, bool> tag_extent(std::size_t from) const {
        bool quoted = false;
        bool any_quote = false;
        char quote = 0;
        for (std::size_t j = from; j < text_.size(); ++j) {
            char c = text_[j];
            if (quoted) {
                if (c == quote) quoted = false;
            } else if (c == '"' || c == '\'') {
                quoted = true;
                any_quote = true;
                quote = c;
            } else if (c == '>') {
                return {j + 1, !any_quote && j > from && text_[j - 1] == '/'};
            }
        }
        return {text_.size(), false};
    }

    void ignore_until(std::size_t end) {
        ignore_end_tags_until_ = std::max(ignore_end_tags_until_, end);
    }

    std::size_t depth() const { return open_.size() + formatting_; }

    bool foreign() const { return foreign_depth_ > 0; }

    void push(const std::string& name, unsigned classes) {
        open_.push_back(Open{name, classes});
        if ((classes & kMarker) != 0) levels_.emplace_back();
        if ((classes & kForeignRoot) != 0) ++foreign_depth_;
    }

    void pop() {
        const unsigned classes = open_.back().classes;
        if ((classes & kMarker) != 0 && levels_.size() > 1) {
            formatting_ -= levels_.back().size();
            levels_.pop_back();
        }
        if ((classes & kForeignRoot) != 0) --foreign_depth_;
        open_.pop_back();
    }

    void pop_through(std::size_t index) {
        while (open_.size() > index) pop();
    }

    // Index of the nearest open element named `name` with no element in `blocks` above it.
    template <class Blocks>
    std::optional<std::size_t> find_open(std::string_view name, Blocks blocks) const {
        for (std::size_t k = open_.size(); k-- > 0;) {
            if (open_[k].name == name) return k;
            if (blocks(open_[k])) return std::nullopt;
        }
        return std::nullopt;
    }

    void close_p() {
        if (auto k = find_open("p", of_class(kScopeBoundary))) {
            pop_through(*k);
        }
    }

    // Closes the nearest open element of one of `names`, stopping at `blocks`.
    template <class Blocks>
    void close_nearest(std::initializer_list<std::string_view> names, Blocks blocks) {
        for (std::size_t k = open_.size(); k-- > 0;) {
            if (one_of(open_[k].name, names)) {
                pop_through(k);
                return;
            }
            if (blocks(open_[k])) return;
        }
    }

    bool start_tag(const std::string& name, unsigned classes, std::string_view attributes,
                   bool self_closing) {
        bool pushes = foreign() ? !self_closing : (classes & kVoid) == 0;
        std::size_t cost = pushes ? 1 + ((classes & kFormatting) != 0 ? 1 : 0) : 0;
        if (depth() + cost > kMaxHtmlDepth) return false;
        if (!foreign()) {
            auto stop_li = [](const Open& open) {
                return (open.classes & kSpecial) != 0 &&
                       !one_of(open.name, {"address", "div", "p"});
            };
            if ((classes & kLi) != 0) close_nearest({"li"}, stop_li);
            if ((classes & kDdDt) != 0) close_nearest({"dd", "dt"}, stop_li);
            if ((classes & kClosesP) != 0) close_p();
            if ((classes & kHeading) != 0 && !open_.empty() &&
                (open_.back().classes & kHeading) != 0) {
                pop();
            }
            const auto table_scope = of_class(kTableScopeBoundary);
            if ((classes & kTdTh) != 0) close_nearest({"td", "th"}, table_scope);
            if ((classes & kTr) != 0) close_nearest({"tr"}, table_scope);
            if ((classes & kTableSection) != 0) {
                close_nearest({"tbody", "thead", "tfoot"}, table_scope);
            }
            if ((classes & kOption) != 0 && !open_.empty() && open_.back().name == "option") {
                pop();
            }
            if ((classes & kA) != 0) end_tag("a", classes);
        }
        if (!pushes) return true;
        push(name, classes);
        if ((classes & kFormatting) != 0) add_formatting(name + std::string(attributes));
        return true;
    }

    void add_formatting(std::string entry) {
        Level& level = levels_.back();
        // Three identical entries are kept at most; a fourth replaces the earliest.
        if (std::count(level.begin(), level.end(), entry) >= 3) {
            level.erase(std::find(level.begin(), level.end(), entry));
        } else {
            ++formatting_;
        }
        level.push_back(std::move(entry));
    }

    void remove_formatting(std::string_view name) {
        Level& level = levels_.back();
        for (std::size_t k = level.size(); k-- > 0;) {
            std::string_view entry = level[k];
            if (entry.substr(0, name.size()) == name &&
                (entry.size() == name.size() || !is_ascii_alpha(entry[name.size()]))) {
                level.erase(level.begin() + static_cast<std::ptrdiff_t>(k));
                --formatting_;
                return;
            }
        }
    }

    void end_tag(const std::string& name, unsigned classes) {
        if ((classes & kEndNoClose) != 0) {
            if (name == "p") close_p();
            return;
        }
        if (name == "form") {
            if (auto k = find_open("form", of_class(kScopeBoundary))) {
                if (*k + 1 == open_.size())
                    pop();
                else
                    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*k));
            }
            return;
        }
        std::optional<std::size_t> k;
        if (one_of(name, {"table"})) {
            k = find_open(name, [](const Open& open) {
                return one_of(open.name, {"html", "template", "svg", "math"});
            });
        } else if ((classes & kTablePart) != 0) {
            k = find_open(name, of_class(kTableScopeBoundary));
        } else if (name == "select") {
            k = find_open(name, [](const Open& open) {
                return !one_of(open.name, {"option", "optgroup"});
            });
        } else if ((classes & kOption) != 0) {
            if (!open_.empty() && open_.back().name == name) k = open_.size() - 1;
        } else if ((classes & kHeading) != 0) {
            k = find_open(name, of_class(kScopeBoundary | kHeading));
        } else if ((classes & kSpecial) != 0) {
            k = find_open(name, of_class(kScopeBoundary));
        } else {
            k = find_open(name, of_class(kSpecial));
        }
        if (!k) return;
        bool formatting = (classes & kFormatting) != 0;
        pop_through(*k);
        if (formatting) remove_formatting(name);
    }

    std::string& text_;
    std::vector<Open> open_;
    std::vector<Level> levels_{Level{}};
    std::size_t formatting_ = 0;
    std::size_t foreign_depth_ = 0;
    std::size_t ignore_end_tags_until_ = 0;
    std::string raw_name_;
    bool sticky_raw_ = false;
};

}  // namespace

std::string limit_html_depth(std::string_view html) {
    std::string text = to_valid_utf8(html);
    if (text.size() > kMaxHtmlInputBytes) {
        std::size_t cut = kMaxHtmlInputBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    DepthScan(text).run();
    return text;
}

HtmlTree::HtmlTree(std::unique_ptr<HtmlArena> arena, GumboOutput* output)
    : arena_(std::move(arena)), output_(output) {}
HtmlTree::HtmlTree(HtmlTree&&) noexcept = default;
HtmlTree& HtmlTree::operator=(HtmlTree&&) noexcept = default;
HtmlTree::~HtmlTree() = default;  // the arena holds every node

const GumboNode* HtmlTree::document() const { return output_->document; }

std::optional<HtmlTree> parse_html_document(std::string_view html) {
    std::string input = limit_html_depth(html);
    auto arena = std::make_unique<HtmlArena>(arena_budget(input.size()));
    arena->input = std::move(input);
    GumboOutput* output = run_gumbo(*arena, arena->input);
    if (output == nullptr) return std::nullopt;
    return HtmlTree(std::move(arena), output);
}

std::string html_element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return ascii_lower(std::string_view(piece.data, piece.length));
}

}  // namespace corvane
