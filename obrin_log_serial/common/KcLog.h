#pragma once

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <memory>

#include "obrin_log_serial/common/KcAString.h"

// Levelled log front end. Records go to one program-wide logger; the base
// class is also the null logger that drops them.
class KcLog {
public:
    // Lower is more severe.
    enum class Level : int { Assert = 1, Error = 2, Warning = 3, Status = 4, Debug = 5, Trace = 6 };

    struct Info {
        Level level = Level::Status;
        void* context = nullptr;
        KcAString tag;
        KcAString message;
        time_t time = 0;
    };

    // The most detailed level that is passed on.
    static std::atomic<int> m_level;

    KcLog() = default;
    virtual void DoLog(std::unique_ptr<Info> info);
    virtual ~KcLog() = default;

    // Installs the logger that receives records (not owned); null restores the null logger.
    static void SetLogger(KcLog* logger);
    static KcLog* GetLogger();

    static void Assert(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Status(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void AssertEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void ErrorEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void WarningEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void StatusEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void DebugEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void TraceEx(void* context, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    static void Log(Level level, void* context, const char* tag, const char* format,
                    va_list args);

private:
    static std::atomic<KcLog*> m_logger;
};

// Writes every non-empty line of a record to standard error, each line
// starting with the prefix text.
class KcLogStderr : public KcLog {
public:
    explicit KcLogStderr(const char* prefix = "") : m_prefix(prefix) {}
    void DoLog(std::unique_ptr<Info> info) override;

protected:
    void WriteLines(const KcAString& text) const;
    static void AddLevelText(KcAString& text, const Info& info);

    KcAString m_prefix;
};

// The same with the millisecond tick time in front of every record.
class KcLogStderrMs : public KcLogStderr {
public:
    explicit KcLogStderrMs(const char* prefix = "") : KcLogStderr(prefix) {}
    void DoLog(std::unique_ptr<Info> info) override;
};
