/*
 * Keeps the module's most recent log entries in one static deque, dropping the oldest once
 * kMaxEntries is passed. When file output is on, each new entry is also appended to a file as one
 * formatted line. Every member that touches the shared state takes the same static mutex.
 * formatLine and levelName only read their argument and take no lock.
 */
#include "sharing/Logger.h"

#include <cstdio>
#include <ctime>

std::mutex Logger::mutex_;
std::deque<Logger::LogEntry> Logger::logs_;
std::string Logger::logFilePath_;
bool Logger::fileLoggingEnabled_ = false;

const char* Logger::levelName(Level level) {
    switch (level) {
    case Debug: return "DEBUG";
    case Info: return "INFO";
    case Warning: return "WARNING";
    case Error: return "ERROR";
    }
    return "UNKNOWN";
}

std::string Logger::formatLine(const LogEntry& entry) {
    const std::time_t t = std::chrono::system_clock::to_time_t(entry.timestamp);
    std::tm local{};
    // localtime_r writes into a local tm and shares no static buffer, so threads formatting at the
    // same time do not overwrite each other.
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = stamp;
    line += " [";
    line += levelName(entry.level);
    line += "]";
    if (!entry.category.empty()) {
        line += " [";
        line += entry.category;
        line += "]";
    }
    line += " ";
    line += entry.message;
    line += "\n";
    return line;
}

void Logger::log(Level level, const std::string& message, const std::string& category) {
    // The empty-message check runs before the lock, so a dropped entry costs nothing.
    if (message.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back(LogEntry{level, message, category, std::chrono::system_clock::now()});
    // Only one entry is added per call, so one pop_front is enough to keep the deque at
    // kMaxEntries at most.
    if (logs_.size() > kMaxEntries) logs_.pop_front();
    if (fileLoggingEnabled_ && !logFilePath_.empty()) {
        // The file is opened and closed for each entry under the mutex, so no handle is kept
        // between calls. A path that cannot be opened loses only the file line; the entry still
        // stays in memory.
        if (std::FILE* f = std::fopen(logFilePath_.c_str(), "a")) {
            const std::string line = formatLine(logs_.back());
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
}

std::vector<Logger::LogEntry> Logger::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<LogEntry>(logs_.begin(), logs_.end());
}

void Logger::setFileOutput(const std::string& path, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    logFilePath_ = path;
    fileLoggingEnabled_ = enabled;
}

void Logger::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.clear();
}
