/*
 * Covers the way from an API reply to a file on disk: cleaning the name, choosing a free one,
 * writing the bytes, and either leaving the file in the downloads folder or handing a copy to the
 * desktop's program. The lower steps are tested directly in a temporary folder, then
 * save_download_reply, open_file_reply and download_api_file are tested on top of them. A fake
 * shell records what would be opened and supplies the downloads folder and the application state.
 * Expected failures come back as error results whose text is compared.
 */
#include "app/downloads.h"

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty bytes also
// proves that the file exists.
std::string downloads_read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadFileName, MakesSafeNames) {
    // Forbidden characters become underscores one for one, counted in characters and not bytes:
    // the two bytes of U+0085 give a single underscore. White space and dots are trimmed from the
    // front, and a name with nothing left becomes "download". The C1 literal is split because the
    // e of "end" would otherwise be read as part of the hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"报告:2024/Q1?.pdf", "报告_2024_Q1_.pdf"},
        {"a\"b*c<d>e\\f|g.txt", "a_b_c_d_e_f_g.txt"},
        {"tab\there\x7f.txt", "tab_here_.txt"},
        {"c1\xc2\x85" "end", "c1_end"},       // U+0085, a C1 control
        {"\xc2\xa0" "nbsp", "nbsp"},          // U+00A0 is white space, trimmed
        {"  ..hidden.txt", "hidden.txt"},
        {"...", "download"},
        {"   ", "download"},
        {"", "download"},
        {"ünïcødé 文件.docx", "ünïcødé 文件.docx"},
    };
    for (const auto& [reply_name, saved] : cases) EXPECT_EQ(download_file_name(reply_name), saved) << reply_name;
    // The sanitizing step alone replaces characters but trims nothing, so the outer blanks and
    // dots stay.
    EXPECT_EQ(sanitize_download_file_name(" .a:b. "), " .a_b. ");
}

TEST(DownloadFileName, NumbersTakenNames) {
    // Number 1 means the plain name. Higher numbers go before the last dot, so a.tar.gz becomes
    // "a.tar (3).gz", and at the end when there is no dot.
    EXPECT_EQ(numbered_download_name("report.pdf", 1), "report.pdf");
    EXPECT_EQ(numbered_download_name("report.pdf", 2), "report (2).pdf");
    EXPECT_EQ(numbered_download_name("a.tar.gz", 3), "a.tar (3).gz");
    EXPECT_EQ(numbered_download_name("notes", 2), "notes (2)");
}

// A new fixture object is built for each test, so files from one test cannot take names in
// another.
class SaveDownload : public ::testing::Test {
protected:
    test_support::TempDir dir_;
};

TEST_F(SaveDownload, TakesTheFirstFreeName) {
    // With the plain name and number 2 taken, the search has to go on to 3 and leave both existing
    // files as they are.
    std::ofstream(dir_.path() / "a.pdf") << "old";
    std::ofstream(dir_.path() / "a (2).pdf") << "older";
    auto saved = save_download(dir_.path(), "a.pdf", "new");
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(saved->filename(), "a (3).pdf");
    EXPECT_EQ(downloads_read_file(*saved), "new");
    EXPECT_EQ(downloads_read_file(dir_.path() / "a.pdf"), "old");

    auto plain = save_download(dir_.path(), "notes", "n1");
    auto second = save_download(dir_.path(), "notes", "n2");
    ASSERT_TRUE(plain && second);
    EXPECT_EQ(second->filename(), "notes (2)");
}

TEST_F(SaveDownload, CreatesTheFolderAndNeverFollowsALink) {
    const auto folder = dir_.path() / "Downloads";
    std::filesystem::create_directories(folder);
    // The link's target does not exist, so a check that follows links would call x.pdf free and
    // the write would create elsewhere.pdf outside the folder. The link must count as a taken
    // name.
    std::filesystem::create_symlink(dir_.path() / "elsewhere.pdf", folder / "x.pdf");
    auto saved = save_download(folder, "x.pdf", "bytes");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "x (2).pdf");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere.pdf"));

    auto nested = save_download(dir_.path() / "new" / "folder", "y.txt", "y");
    ASSERT_TRUE(nested);
    EXPECT_EQ(downloads_read_file(*nested), "y");
}

TEST_F(SaveDownload, ConcurrentDownloadsOfOneNameGetFilesOfTheirOwn) {
    constexpr int kDownloads = 16;
    std::vector<std::future<Result<std::filesystem::path>>> results;
    for (int i = 0; i < kDownloads; ++i) {
        // The async policy gives each save its own thread; a deferred one would run them one after
        // another inside get and test no race. The index is captured by value because the loop
        // goes on changing it.
        results.push_back(std::async(std::launch::async, [this, i] {
            return save_download(dir_.path(), "same.bin", std::string(100000, static_cast<char>('a' + i)));
        }));
    }
    std::set<std::filesystem::path> paths;
    for (int i = 0; i < kDownloads; ++i) {
        auto saved = results[i].get();
        ASSERT_TRUE(saved) << saved.error().full_text();
        // Each file is filled with a letter of its own, from a to p, so bytes mixed in from
        // another save would show up here.
        EXPECT_EQ(downloads_read_file(*saved), std::string(100000, static_cast<char>('a' + i)));
        paths.insert(*saved);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kDownloads));
}

TEST_F(SaveDownload, FailsWithTheSaveText) {
    // A regular file stands where the folder should be, so the folder can be neither created nor
    // written into.
    std::ofstream(dir_.path() / "file") << "x";
    auto saved = save_download(dir_.path() / "file", "a.txt", "x");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("保存文件失败：")) << saved.error().message;
}

TEST_F(SaveDownload, RepliesBecomeFilesOrErrors) {
    // An error reply keeps its own message, a JSON reply is refused as not being a file, and a
    // file reply is saved under its cleaned name.
    auto error = save_download_reply(ApiReply::error(api_error_with_status(404, "邮件不存在")), dir_.path());
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message, "邮件不存在");

    auto json = save_download_reply(ApiReply::json({{"rows", nlohmann::json::array()}}), dir_.path());
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, "这个链接不是文件");

    auto file = save_download_reply(ApiReply::file({"application/pdf", "..报告:1.pdf", "%PDF", false}),
                                    dir_.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "报告_1.pdf");
    EXPECT_EQ(downloads_read_file(*file), "%PDF");
}

// The files left in a folder, by name.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code form makes a folder that does not exist list as empty instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(SaveDownload, OpenHandsPicturesAndPdfToTheDesktopsProgramAndKeepsNoCopyItCouldNotOpen) {
    using Opener = test_support::FakeShell::Opener;
    test_support::FakeShell shell;
    const auto folder = dir_.path() / "opened";
    // The type has mixed case and a parameter, and the shell must still be given plain
    // application/pdf. The name shows that cleaning applies to opened copies as well:
    // "..plan:1.pdf" becomes plan_1.pdf.
    const ApiReply pdf = ApiReply::file({"Application/PDF; name=plan.pdf", "..plan:1.pdf", "%PDF-1.4", true});
    struct Case {
        Opener opener;
        bool opened;
        std::string reason;
    };
    for (const auto& [opener, opened, reason] : {Case{Opener::opens, true, ""}, Case{Opener::none, false, ""},
                                                 Case{Opener::fails, false, "the viewer crashed"}}) {
        shell.opener = opener;
        // Without this the copy left by an earlier case would push the next one to "plan_1
        // (2).pdf".
        std::filesystem::remove_all(folder);
        auto answer = open_file_reply(shell, pdf, folder);
        // Having no program, or one that fails, is a successful answer with opened set to false
        // and perhaps a reason; an error result is kept for replies that may not be opened at all.
        ASSERT_TRUE(answer) << answer.error().full_text();
        EXPECT_EQ(answer->opened, opened);
        EXPECT_EQ(answer->name, "plan_1.pdf");
        EXPECT_EQ(answer->reason, reason);
        EXPECT_EQ(shell.calls().back(), "open plan_1.pdf application/pdf");
        // The program reads the copy; one it never got is not left behind.
        EXPECT_EQ(names_in(folder), opened ? std::set<std::string>{"plan_1.pdf"} : std::set<std::string>{});
        if (opened) {
            EXPECT_EQ(downloads_read_file(folder / "plan_1.pdf"), "%PDF-1.4");
        }
    }

    // Only what the page shows in place goes to another program: the desktop's program for a
    // script or a desktop entry might run it.
    const auto calls = shell.calls().size();
    // The reply's type decides, not the file name: x.png is refused under each of these types, an
    // empty type included.
    for (const char* type : {"application/x-shellscript", "application/x-desktop", "text/html", "application/octet-stream", ""}) {
        auto refused = open_file_reply(shell, ApiReply::file({type, "x.png", "bytes", true}), folder);
        ASSERT_FALSE(refused) << type;
        EXPECT_EQ(refused.error().message, "这种文件不能直接打开，请下载");
    }
    for (const char* type : {"image/png", "image/gif", "image/jpeg", "image/webp", " application/pdf "})
        EXPECT_TRUE(opens_in_program(type)) << type;
    // The count was taken before the refusals, so an equal count means none of them reached the
    // shell.
    EXPECT_EQ(shell.calls().size(), calls);
    EXPECT_EQ(open_file_reply(shell, ApiReply::error(api_error_with_status(404, "附件不存在")), folder).error().message, "附件不存在");
    EXPECT_EQ(open_file_reply(shell, ApiReply::json({{"a", 1}}), folder).error().message, "这个链接不是文件");

    // Copies given to programs a day ago are gone with the next open; newer ones stay.
    shell.opener = Opener::opens;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "old.pdf") << "old";
    std::ofstream(folder / "recent.pdf") << "recent";
    const auto now = std::filesystem::file_time_type::clock::now();
    // 25 and 23 hours lie on either side of the one day limit, and age is judged by the time of
    // last writing.
    std::filesystem::last_write_time(folder / "old.pdf", now - std::chrono::hours(25));
    std::filesystem::last_write_time(folder / "recent.pdf", now - std::chrono::hours(23));
    ASSERT_TRUE(open_file_reply(shell, pdf, folder));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"recent.pdf", "plan_1.pdf"}));
    // A second open of the same file is a second copy, never a write into the first.
    ASSERT_TRUE(open_file_reply(shell, pdf, folder));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"recent.pdf", "plan_1.pdf", "plan_1 (2).pdf"}));
}

TEST_F(SaveDownload, CommandRefusesBeforeStartAndOutsideTheApi) {
    test_support::FakeShell shell;
    shell.downloads = dir_.path();
    // Turns the callback into a return value. The lambda may capture the promise by reference
    // because run waits for the answer before it returns.
    auto run = [&](std::string_view path) {
        std::promise<Result<std::filesystem::path>> answer;
        download_api_file(shell, path, [&](Result<std::filesystem::path> r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    };
    // No state has been registered yet, so even a well-formed path is refused.
    EXPECT_EQ(run("/api/emails/1/attachments/0").error().message, "正在启动，请稍候");

    auto pool = std::make_shared<WorkerPool>("test", 1);
    {
        // The inner scope ends this AppState before the commands run, while the outer pool pointer
        // keeps the worker alive.
        AppState state;
        state.shell = &shell;
        state.blocking_pool = pool;
        shell.register_state(state);
    }
    EXPECT_EQ(run("/index.html").error().message, "下载地址不对");
    // Starting with /api/ is not enough: a path that climbs out through .. is refused as well.
    EXPECT_EQ(run("/api/../etc/passwd").error().message, "下载地址不对");
    EXPECT_FALSE(run("/api/a b"));
    // A path that no route serves answers the router's own error.
    EXPECT_EQ(run("/api/no-such-area/file").error().message, "桌面版暂不支持这个功能");
    // The shell must let go of its state before the pool is drained below.
    shell.forget_state();
    // One worker runs tasks in order: once this returns the earlier tasks (and their copies of
    // the state) are gone, so the pool is not dropped from its own worker.
    pool->submit_task([] {}).get();
}

}  // namespace
}  // namespace corvane
