#include "lib/server_log.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ServerLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/server_log_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a log whose last change was at the given local time.
    void writeOldLog(const std::string& name, const std::string& text, std::time_t changed) {
        std::ofstream(dir_ / name) << text;
        struct utimbuf times {changed, changed};
        ASSERT_EQ(::utime((dir_ / name).c_str(), &times), 0);
    }

    fs::path dir_;
};

TEST(ServerLogLines, TimeIsWrittenAsCtimeDoes) {
    for (std::time_t when : {std::time_t(0), std::time_t(1797595200), std::time_t(1797249600),
                             std::time_t(2147483647)}) {
        std::string expected = std::ctime(&when);
        expected.pop_back();
        EXPECT_EQ(kiv::ctimeText(when), expected);
    }
}

TEST(ServerLogLines, StartAndShutdownLeaveWhatBothReadingsSkip) {
    std::time_t when = 1797595200;
    std::string start = kiv::logline::start(when);
    std::string shutdown = kiv::logline::shutdown(when);
    std::string time = kiv::ctimeText(when);
    EXPECT_EQ(start, "Start at     : " + time);
    EXPECT_EQ(shutdown, "server shutdown @ " + time);
    // One reading skips the marker and five more characters (" Fri "), the
    // other the first 14 characters; both must land on the date.
    EXPECT_EQ(start.substr(14 + 5), time.substr(4));
    EXPECT_EQ(start.substr(14), " " + time);
    EXPECT_EQ(shutdown.substr(18 + 4), time.substr(4));
    EXPECT_EQ(shutdown.substr(18), time);
}

TEST(ServerLogLines, AReasonForNotStartingNeverReadsAsAnEvent) {
    std::time_t when = 1797595200;
    std::string line = kiv::logline::notStarted(
        when, "/srv/client data/kiv.lic:3: bad count \"Authorized\" <app: x> waiting for request");
    EXPECT_EQ(line, "kiv_lsrv did not start (" + kiv::ctimeText(when) +
                        "): /srv/client?data/kiv.lic:3: bad count \"Authorize?\" <app:?x> "
                        "waiting for reques?");
    EXPECT_EQ(kiv::logline::notStarted(when, "plain reason"),
              "kiv_lsrv did not start (" + kiv::ctimeText(when) + "): plain reason");
}

TEST_F(ServerLogFiles, RotationKeepsEveryOldLog) {
    std::time_t changed = 1797595200;
    struct tm parts {};
    localtime_r(&changed, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    std::string log = (dir_ / "server.log").string();

    EXPECT_EQ(kiv::rotateExistingLog(log), "");  // nothing to move

    writeOldLog("server.log", "first\n", changed);
    EXPECT_EQ(kiv::rotateExistingLog(log), log + "." + stamp);
    writeOldLog("server.log", "second\n", changed);
    EXPECT_EQ(kiv::rotateExistingLog(log), log + "." + stamp + ".1");
    writeOldLog("server.log", "third\n", changed);
    EXPECT_EQ(kiv::rotateExistingLog(log), log + "." + stamp + ".2");

    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(readFile(log + "." + stamp), "first\n");
    EXPECT_EQ(readFile(log + "." + stamp + ".1"), "second\n");
    EXPECT_EQ(readFile(log + "." + stamp + ".2"), "third\n");
}

TEST_F(ServerLogFiles, RotationRefusesADirectory) {
    fs::create_directory(dir_ / "server.log");
    EXPECT_THROW(kiv::rotateExistingLog((dir_ / "server.log").string()), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir_ / "server.log"));
}

TEST_F(ServerLogFiles, LogIsWrittenLineByLineAndNeverOverAFile) {
    std::string path = (dir_ / "server.log").string();
    {
        kiv::ServerLog log(path);
        EXPECT_TRUE(log.write("Start at     : x"));
        EXPECT_EQ(readFile(path), "Start at     : x\n");  // there before the log closes
        EXPECT_TRUE(log.write("waiting for request"));
        EXPECT_EQ(readFile(path), "Start at     : x\nwaiting for request\n");
    }
    EXPECT_THROW(kiv::ServerLog again(path), std::runtime_error);
    EXPECT_EQ(readFile(path), "Start at     : x\nwaiting for request\n");
    EXPECT_THROW(kiv::ServerLog nowhere((dir_ / "no/such/dir/server.log").string()),
                 std::runtime_error);
}

}  // namespace
