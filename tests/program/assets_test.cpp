/*
 * Checks the web files built into the program: lookup by exact path, content types, sharing of the
 * unpacked data between threads, and the separate kit script. A small tag reader extracts the
 * paths that the index page refers to, and each path is then looked up in the same way as the page
 * itself. The kit is tested by running it in Node.js through a temporary file, and that test is
 * skipped where Node.js is absent.
 */
#include "program/assets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// Just enough of an HTML tag reader for the build's own index.html: lower-case names and
// double-quoted or bare attributes.
std::vector<Tag> tags_of(std::string_view html) {
    std::vector<Tag> tags;
    auto is_name = [](char c) {
        return (c >= 'a' && c <= 'z') || c == '-' || (c >= '0' && c <= '9');
    };
    std::size_t i = 0;
    // Closing tags and the doctype have `/` or `!` right after the bracket, so their name stays
    // empty; their words are read as attributes of a nameless tag, which is dropped at the end of
    // the loop.
    while ((i = html.find('<', i)) != std::string_view::npos) {
        ++i;
        Tag tag;
        while (i < html.size() && is_name(html[i])) tag.name += html[i++];
        while (i < html.size() && html[i] != '>') {
            // Spaces, slashes and other characters outside names are stepped over one at a time,
            // so the loop advances even on input it does not understand.
            if (!is_name(html[i])) {
                ++i;
                continue;
            }
            std::string name;
            while (i < html.size() && is_name(html[i])) name += html[i++];
            std::string value;
            // A name without `="` after it keeps an empty value, as for a bare attribute such as
            // `crossorigin`.
            if (i + 1 < html.size() && html[i] == '=' && html[i + 1] == '"') {
                const std::size_t end = html.find('"', i + 2);
                if (end == std::string_view::npos) break;
                // For `src="/a.js"` with i at the equals sign (3), the closing quote is at 10, so
                // the length is 10 - 3 - 2 = 5. Jumping past that quote also keeps a `>` inside a
                // value from ending the tag.
                value = html.substr(i + 2, end - i - 2);
                i = end + 1;
            }
            tag.attributes[name] = value;
        }
        if (!tag.name.empty()) tags.push_back(std::move(tag));
    }
    return tags;
}

// A missing attribute and a bare one both give an empty string; the callers below do not need to
// tell them apart.
std::string attribute(const Tag& tag, const std::string& name) {
    auto it = tag.attributes.find(name);
    return it == tag.attributes.end() ? std::string() : it->second;
}

TEST(Assets, IndexPageIsEmbedded) {
    auto index = find_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    EXPECT_NE(index->body.find("<title>Corvane</title>"), std::string_view::npos);
}

// The page must load in full from the embedded files alone: everything index.html references
// by an absolute path is there, with the content type the browser needs to use it.
TEST(Assets, FilesReferencedByTheIndexPageAreEmbedded) {
    auto index = find_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    // Equal paths collapse into one key, so the size of 3 checked below also proves that script,
    // style sheet and icon have different paths. The separate counters catch a second script or
    // style sheet.
    std::map<std::string, std::string> expected_type;  // path → content type
    int scripts = 0, stylesheets = 0;
    for (const Tag& tag : tags_of(index->body)) {
        if (tag.name == "script" && !attribute(tag, "src").empty()) {
            expected_type[attribute(tag, "src")] = "text/javascript; charset=utf-8";
            ++scripts;
        } else if (tag.name == "link" && attribute(tag, "rel") == "stylesheet") {
            expected_type[attribute(tag, "href")] = "text/css; charset=utf-8";
            ++stylesheets;
        } else if (tag.name == "link" && attribute(tag, "rel") == "icon") {
            expected_type[attribute(tag, "href")] = "image/svg+xml";
        }
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(stylesheets, 1);
    EXPECT_EQ(expected_type.size(), 3u) << "one script, one style sheet, one icon";
    for (const auto& [path, type] : expected_type) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty path from a missing `href` fails here too.
        ASSERT_EQ(path.rfind('/', 0), 0u) << path << " is not an absolute path";
        auto asset = find_asset(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_EQ(asset->content_type, type) << path;
        EXPECT_FALSE(asset->body.empty()) << path;
    }
}

// Lookup does no normalising: letter case, query strings, trailing slashes and dot segments all
// count as part of the path. The kit is not reachable by path either, although `kit_script`
// returns it.
TEST(Assets, OnlyExactKnownPathsAreFound) {
    const char* unknown[] = {
        "",
        "/",
        "index.html",
        "/INDEX.HTML",
        "/index.htm",
        "/index.html/",
        "/index.html?v=1",
        "/assets/",
        "/./index.html",
        "/assets/../index.html",
        "/missing.js",
        "kit.js",
        "/kit.js",
    };
    for (const char* path : unknown) EXPECT_FALSE(find_asset(path).has_value()) << path;
}

TEST(Assets, ConcurrentFirstUseDecompressesOnce) {
    const std::string_view path = "/assets/index.js";
    // Sized before the threads start, so the references to its slots stay valid, and each thread
    // writes a slot of its own without a lock.
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot, path] {
            auto asset = find_asset(path);
            slot = asset ? asset->body.data() : nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    auto asset = find_asset(path);
    ASSERT_TRUE(asset.has_value());
    // This compares addresses, not text: equal pointers show that the threads were given one
    // shared buffer and not copies of their own.
    for (const char* data : seen) EXPECT_EQ(data, asset->body.data());
}

// Evaluates the kit as a classic script in a fresh Node.js context: module syntax would fail to
// parse there, and the global must exist afterwards.
TEST(Assets, KitIsAClassicScriptThatDefinesKit) {
    const std::string_view kit = kit_script();
    ASSERT_FALSE(kit.empty());
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";

    std::string folder = (std::filesystem::temp_directory_path() / "corvane-kit-XXXXXX").string();
    // `mkdtemp` replaces the X characters in place, so `folder` must be writable and holds the
    // real name afterwards.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/kit.js";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Node.js reads it.
    std::ofstream(file, std::ios::binary) << kit;

    // With `-e` there is no script file, so `process.argv[1]` is the kit's path. Errors are merged
    // into the output, so a kit that fails to parse shows its message in the failed comparison.
    const std::string command =
        "node -e 'const vm = require(\"node:vm\"); const context = vm.createContext({});"
        " new vm.Script(require(\"node:fs\").readFileSync(process.argv[1], \"utf8\"))"
        ".runInContext(context); process.stdout.write(typeof context.kit);' " +
        file + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    // Removed before the comparison, so the folder is gone whether or not the output matches.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(output, "object");
}

}  // namespace
}  // namespace corvane
