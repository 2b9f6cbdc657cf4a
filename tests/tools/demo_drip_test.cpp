// The demo mailbox's drip as the program reads it: every delivery of its files is a new mail,
// with a Message-ID and a subject no earlier delivery had, readable in its own language.

#include "fixtures/demo_drip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mail/mime_parse.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DemoDrip, EveryDeliveryIsANewMailInItsOwnWords) {
    const auto folder = std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" /
                        "demo" / "drip";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    ASSERT_GE(files.size(), 3u);

    std::set<std::string> subjects, ids;
    std::size_t delivered = 0;
    for (std::size_t round = 1; round <= 3; ++round) {
        for (const auto& file : files) {
            const std::string id = "<drip-" + std::to_string(++delivered) + "@demo.corvane.test>";
            const auto parsed = parse_message(testing::drip_message(read_file(file), round, id));
            ASSERT_TRUE(parsed) << file;
            const std::string where = file.filename().string() + " round " + std::to_string(round);
            EXPECT_EQ(parsed->message_id, id) << where;
            EXPECT_TRUE(subjects.insert(parsed->subject).second) << where << ": " << parsed->subject;
            EXPECT_NE(parsed->subject.find(std::to_string(round)), std::string::npos) << where;
            EXPECT_EQ(parsed->subject.find("{round}"), std::string::npos) << where;
            EXPECT_EQ(parsed->subject.find("=?"), std::string::npos) << where;
            EXPECT_EQ(parsed->text.find("{round}"), std::string::npos) << where;
            // A Chinese mail keeps its Chinese subject (encoded on the way, decoded here).
            if (file.filename().string().find("-zh") != std::string::npos) {
                EXPECT_NE(parsed->subject.find("第 " + std::to_string(round)), std::string::npos)
                    << where << ": " << parsed->subject;
            }
        }
    }
}

TEST(DemoDrip, ALongSubjectOutsideAsciiIsCutBetweenCharacters) {
    std::string subject;
    for (int i = 0; i < 40; ++i) subject += "账单";
    const std::string message = "From: a@example.test\nSubject: " + subject +
                                " {round}\nMessage-ID: <old@x>\n\nbody\n";
    const auto parsed = parse_message(testing::drip_message(message, 7, "<new@x>"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, subject + " 7");
    EXPECT_EQ(parsed->message_id, "<new@x>");
}

// A restarted demo mailbox goes on from the rounds it had sent: the same subjects again would read
// as copies in an inbox that kept the earlier ones.
TEST(DemoDrip, TheCountOfEarlierRunsCarriesOverAndAnUnreadableOneStartsAfresh) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("corvane-drip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "count";
    EXPECT_EQ(testing::read_drip_count(file), 0u);
    testing::write_drip_count(file, 13);
    EXPECT_EQ(testing::read_drip_count(file), 13u);
    testing::write_drip_count(file, 14);
    EXPECT_EQ(testing::read_drip_count(file), 14u);
    EXPECT_FALSE(std::filesystem::exists(folder / "count.partial"));
    for (const std::string text : {"", "x12", "-3", "99999999999999999999"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(testing::read_drip_count(file), 0u) << text;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
