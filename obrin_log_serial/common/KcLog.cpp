/*
 * Turns printf-style calls into records and hands each one to the installed logger. The level
 * functions collect their variable arguments and call Log, which filters by level, formats the
 * message, stamps the time and passes ownership of the record to the logger's virtual DoLog on the
 * calling thread. The stderr loggers join label and message into one text and print it line by
 * line. Level and logger are program-wide atomics, so an installed logger must outlive any call
 * that has already loaded its pointer.
 */
#include "obrin_log_serial/common/KcLog.h"

#include <cstdio>

#include "obrin_log_serial/common/KcTime.h"

namespace {

KcLog& NullLogger() {
    static KcLog logger;
    return logger;
}

const char* LevelLabel(KcLog::Level level) {
    switch (level) {
        case KcLog::Level::Assert:
            return "Assert: ";
        case KcLog::Level::Error:
            return "Error: ";
        case KcLog::Level::Warning:
            return "Warning: ";
        case KcLog::Level::Status:
            return "Status: ";
        case KcLog::Level::Debug:
            return "Debug: ";
        case KcLog::Level::Trace:
            return "Trace: ";
    }
    // Reached only by a value outside the enum; AddLevelText then appends nothing.
    return nullptr;
}

}  // namespace

std::atomic<int> KcLog::m_level{static_cast<int>(KcLog::Level::Status)};
std::atomic<KcLog*> KcLog::m_logger{nullptr};

void KcLog::DoLog(std::unique_ptr<Info> info) {
    info.reset();
}

void KcLog::SetLogger(KcLog* logger) {
    m_logger.store(logger);
}

// Never returns null, and the result can be given back to SetLogger later: Log recognises the null
// logger's address as well as a null pointer.
KcLog* KcLog::GetLogger() {
    KcLog* logger = m_logger.load();
    return logger != nullptr ? logger : &NullLogger();
}

void KcLog::Log(Level level, void* context, const char* tag, const char* format,
                va_list args) {
    // Loaded once, so the test and the DoLog call below use the same logger even if SetLogger runs
    // in between.
    KcLog* logger = m_logger.load();
    // Rejecting here saves the allocation and formatting. With m_level at Status (4), Debug (5) is
    // dropped and Warning (3) goes on.
    if (logger == nullptr || logger == &NullLogger() ||
        static_cast<int>(level) > m_level.load()) {
        return;
    }
    auto info = std::make_unique<Info>();
    info->level = level;
    info->context = context;
    info->tag = tag;
    info->message.Vprintf(format, args);
    info->time = time(nullptr);
    logger->DoLog(std::move(info));
}

#define KCLOG_LEVEL_FUNCTIONS(name)                                              \
    void KcLog::name(const char* format, ...) {                                  \
        va_list args;                                                            \
        va_start(args, format);                                                  \
        Log(Level::name, nullptr, nullptr, format, args);                        \
        va_end(args);                                                            \
    }                                                                            \
    void KcLog::name##Ex(void* context, const char* tag, const char* format, ...) { \
        va_list args;                                                            \
        va_start(args, format);                                                  \
        Log(Level::name, context, tag, format, args);                            \
        va_end(args);                                                            \
    }

KCLOG_LEVEL_FUNCTIONS(Assert)
KCLOG_LEVEL_FUNCTIONS(Error)
KCLOG_LEVEL_FUNCTIONS(Warning)
KCLOG_LEVEL_FUNCTIONS(Status)
KCLOG_LEVEL_FUNCTIONS(Debug)
KCLOG_LEVEL_FUNCTIONS(Trace)

#undef KCLOG_LEVEL_FUNCTIONS

void KcLogStderr::AddLevelText(KcAString& text, const Info& info) {
    const char* label = LevelLabel(info.level);
    if (label == nullptr) {
        return;
    }
    text.append(label);
    text.append(info.message);
}

void KcLogStderr::WriteLines(const KcAString& text) const {
    size_t start = 0;
    // A start equal to the size is allowed: it yields an empty last line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        KcAString line(text.substr(start, end == KcAString::npos ? KcAString::npos : end - start));
        line.Trim();
        if (!line.empty()) {
            fprintf(stderr, "%s%s\n", m_prefix.c_str(), line.c_str());
        }
        if (end == KcAString::npos) {
            break;
        }
        start = end + 1;
        // Treats CR LF as one break: in "ab\r\ncd" the CR is at 2, so start moves from 3 to 4.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
}

void KcLogStderr::DoLog(std::unique_ptr<Info> info) {
    KcAString text;
    AddLevelText(text, *info);
    WriteLines(text);
}

void KcLogStderrMs::DoLog(std::unique_ptr<Info> info) {
    KcAString text;
    // Added once per record, so later lines of a multi-line message carry the prefix but no time.
    text.Printf("%u: ", KcTime::GetMsTickTime());
    AddLevelText(text, *info);
    WriteLines(text);
}
