/*
 * Checks which file a page address gets: in-app routes, whatever their query or fragment, get
 * /index.html, an existing asset is found with its query dropped, and an unknown asset gets
 * nothing.
 */
#include "app/page_files.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PageFiles, InAppRoutesAnswerTheIndexAndFilesThemselves) {
    for (const char* route : {"/", "", "/works", "/works?work=abc#top", "/open/mail/42", "/login?next=%2F"}) {
        const auto file = page_file_for(route);
        ASSERT_TRUE(file) << route;
        EXPECT_EQ(file->path, "/index.html") << route;
    }
    const auto script = page_file_for("/assets/index.js?v=1");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->path, "/assets/index.js");
    EXPECT_TRUE(page_file_for("/favicon.svg"));
    EXPECT_FALSE(page_file_for("/assets/missing.js"));
}

}  // namespace
}  // namespace corvane
