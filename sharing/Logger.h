#pragma once
// Diagnostic log of one module: every instance and thread of the module records into it.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class Logger {
public:
    enum Level : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    struct LogEntry {
        Level level = Info;
        std::string message;
        std::string category;
        std::chrono::system_clock::time_point timestamp;
    };

    static constexpr std::size_t kMaxEntries = 1000;

    // Records one entry (an empty message is dropped). Any thread; takes the log mutex.
    static void log(Level level, const std::string& message, const std::string& category = std::string());

    // "DEBUG", "INFO", "WARNING", "ERROR", or "UNKNOWN" for any other value. Any thread.
    static const char* levelName(Level level);

    // One log line: local time, level and optional category in brackets, message, newline. Any thread.
    static std::string formatLine(const LogEntry& entry);

    // Copy of the kept entries, oldest first. Any thread except the audio thread.
    static std::vector<LogEntry> snapshot();

    // Switches appending every new entry to a file on or off. Any thread except the audio thread.
    static void setFileOutput(const std::string& path, bool enabled);

    // Forgets every kept entry. Any thread except the audio thread.
    static void clear();

private:
    static std::mutex mutex_;
    static std::deque<LogEntry> logs_;
    static std::string logFilePath_;
    static bool fileLoggingEnabled_;
};
