/*
 * Tests the static Logger: log appends entries, snapshot returns them oldest first, clear empties
 * them, and setFileOutput turns a file sink on or off. Because this state is shared by every test,
 * the fixture clears it before each test, then turns file output off and clears it again
 * afterwards.
 */
#include "sharing/Logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// "YYYY-MM-DD HH:MM:SS" followed by `rest`.
bool stampedLine(const std::string& line, const std::string& rest) {
    // Each 'd' must be a digit; every other character must match exactly.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // Checking the length first keeps the loop in bounds and makes the tail comparison exact.
    if (line.size() != shape.size() + rest.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return line.compare(shape.size(), std::string::npos, rest) == 0;
}

struct LoggerTest : ::testing::Test {
    void SetUp() override { Logger::clear(); }
    void TearDown() override {
        Logger::setFileOutput("", false);
        Logger::clear();
    }
};

TEST_F(LoggerTest, KeepsTheLastThousandEntriesOldestFirst) {
    // With 1001 entries the oldest, m0, is dropped, leaving m1 to m1000.
    for (int i = 0; i < 1001; ++i) Logger::log(Logger::Info, "m" + std::to_string(i), "C");
    const auto logs = Logger::snapshot();
    ASSERT_EQ(logs.size(), 1000u);
    EXPECT_EQ(logs.front().message, "m1");
    EXPECT_EQ(logs.back().message, "m1000");
}

TEST_F(LoggerTest, DropsEmptyMessages) {
    Logger::log(Logger::Error, "", "C");
    EXPECT_TRUE(Logger::snapshot().empty());
}

TEST_F(LoggerTest, LevelNames) {
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARNING"}, {3, "ERROR"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_STREQ(Logger::levelName(static_cast<Logger::Level>(c.level)), c.name);
    // An out-of-range level is still stored, not rejected.
    Logger::log(static_cast<Logger::Level>(7), "odd level");
    ASSERT_EQ(Logger::snapshot().size(), 1u);
}

TEST_F(LoggerTest, FileLinesCarryTimeLevelAndOptionalCategory) {
    // The pid keeps parallel runs apart; removing first stops leftover lines from counting.
    const std::string path = "/tmp/tv_logger_test_" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    Logger::setFileOutput(path, true);
    Logger::log(Logger::Info, "[SharedMem] hello", "SharedMemoryManager");
    Logger::log(Logger::Error, "no category");
    // Turning output off with the same path stops writing, so no third line may appear.
    Logger::setFileOutput(path, false);
    Logger::log(Logger::Info, "not written");

    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_FALSE(std::getline(in, l3));
    EXPECT_TRUE(stampedLine(l1, " [INFO] [SharedMemoryManager] [SharedMem] hello")) << l1;
    // Without a category, no bracket pair is written for it.
    EXPECT_TRUE(stampedLine(l2, " [ERROR] no category")) << l2;
    std::remove(path.c_str());
}

} // namespace
