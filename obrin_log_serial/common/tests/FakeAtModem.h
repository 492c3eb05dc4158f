#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/PtyPair.h"

namespace obrintest {

// A modem's AT interface played on the master side of a pty: every command
// (text up to a carriage return) is recorded and answered from a script.
// An answer is a list of pieces written with a short pause between them, so
// that the reader sees them in separate reads; the pause stays well below
// the port's 300 ms quiet time.
class FakeAtModem {
public:
    using Answer = std::vector<std::string>;
    // A piece that unplugs the modem instead of writing anything.
    static constexpr const char* kHangUp = "<hang up>";
    static constexpr std::chrono::milliseconds kPiecePause{120};

    explicit FakeAtModem(const testsupport::PtyPair& pty) : pty_(pty) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~FakeAtModem() {
        stop_ = true;
        thread_.join();
    }
    FakeAtModem(const FakeAtModem&) = delete;
    FakeAtModem& operator=(const FakeAtModem&) = delete;

    // The answers to a command, one per time it is sent; the last one repeats.
    void On(const std::string& command, std::vector<Answer> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_[command] = std::move(answers);
    }
    void On(const std::string& command, const std::string& answer) {
        On(command, std::vector<Answer>{Answer{answer}});
    }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Waits until `count` commands have arrived; the commands that need no
    // answer may still be on their way when the caller's call returns.
    bool WaitForCommands(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Commands().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    size_t Count(const std::string& command) {
        size_t n = 0;
        for (const std::string& c : Commands()) {
            n += c == command ? 1 : 0;
        }
        return n;
    }

    // A crashed modem that offers everything: a full dump of `ram` announced
    // with its size, crash dump information and a crash log.
    void ScriptCrashed(const std::string& ram, const std::string& crash_text,
                       const std::string& crash_log) {
        On("at%debug=?\r", "\r\n%DEBUG: (0,1,2,3)\r\n\r\nOK\r\n");
        On("at%mode?\r", "\r\n%MODE: 1\r\n\r\nOK\r\n");
        On("at%debug=2,1\r",
           std::vector<Answer>{Answer{"start of external ram content, start address=0x80000000, "
                                      "size in bytes=" +
                                      std::to_string(ram.size()) + ":\r\n" + ram +
                                      "\r\nend of external ram content\r\nOK\r\n"}});
        On("at%debug=0,1\r", crash_text);
        On("at%debug\r", crash_log);
    }

private:
    // Closes the master side under its descriptor number, so that the reader
    // sees the line go away.
    void HangUp() {
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            dup3(null_fd, pty_.master_fd(), O_CLOEXEC);
            close(null_fd);
        }
    }

    void Loop() {
        std::string pending;
        while (!stop_) {
            pollfd pfd{pty_.master_fd(), POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(pty_.master_fd(), buffer, sizeof(buffer));
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\r')) != std::string::npos) {
                const std::string command = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                Answer answer;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(command);
                    auto it = script_.find(command);
                    if (it != script_.end() && !it->second.empty()) {
                        answer = it->second.front();
                        if (it->second.size() > 1) {
                            it->second.erase(it->second.begin());
                        }
                    }
                }
                for (size_t i = 0; i < answer.size(); ++i) {
                    if (i != 0) {
                        std::this_thread::sleep_for(kPiecePause);
                    }
                    if (answer[i] == kHangUp) {
                        HangUp();
                        continue;
                    }
                    pty_.Write(answer[i]);
                }
            }
        }
    }

    const testsupport::PtyPair& pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, std::vector<Answer>> script_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

}  // namespace obrintest
