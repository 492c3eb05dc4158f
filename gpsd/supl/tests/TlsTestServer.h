/*
 * Supplies TLS tests with a small certificate authority and a real server process that presents
 * its certificates. Certificates writes and runs a shell script in a temporary directory on first
 * use; TlsServer then picks a certificate and key by base name and spawns openssl with pipes on
 * its input and output. A reader thread collects the output, from which WaitForPort learns the
 * port. Check ok() before starting a server, and wait for the port before connecting.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"

extern char** environ;

namespace velmora::testing {

using namespace std::chrono_literals;

// A test authority and server certificates, made once with the openssl tool.
class Certificates {
  public:
    static Certificates& Get() {
        static Certificates certificates;
        return certificates;
    }
    std::string Path(const std::string& name) const { return dir_.Sub(name); }
    bool ok() const { return ok_; }

  private:
    Certificates() {
        const std::string d = dir_.path();
        // With set -e the first failing command ends the script, so its exit status speaks for all
        // of them.
        std::string script = "set -e; cd '" + d + "'\n";
        script +=
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -subj '/CN=test authority' -days 2\n";
        // In sanonly and sanfirst the common name and the SAN disagree on purpose, which shows
        // which of the two a client checks.
        script += MakeServer("sanonly", "wrong.test", "DNS:slp.example.test");
        script += MakeServer("cnonly", "SLP.Example.Test", "");
        script += MakeServer("sanfirst", "slp.example.test", "DNS:other.test");
        script += MakeServer("hslp", "h-slp.mnc260.mcc310.pub.3gppnetwork.org", "");
        dir_.WriteFile("make.sh", script);
        ok_ = std::system(("sh '" + d + "/make.sh' > '" + d + "/make.log' 2>&1").c_str()) == 0;
    }
    // Returns script lines and runs nothing itself: make a key and request, write the extension
    // file, sign with the authority. The extensions are added at signing, and an empty san leaves
    // just a blank line in their file.
    static std::string MakeServer(const std::string& name, const std::string& cn,
                                  const std::string& san) {
        std::string lines =
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj '/CN=" + cn + "'\n";
        lines += "printf 'basicConstraints=CA:FALSE\\n" +
                 (san.empty() ? std::string() : "subjectAltName=" + san) + "\\n' > " + name +
                 ".ext\n";
        lines += "openssl x509 -req -in " + name +
                 ".csr -CA ca.pem -CAkey ca.key "
                 "-CAcreateserial -out " +
                 name + ".pem -days 2 -extfile " + name + ".ext\n";
        return lines;
    }

    testsupport::TempDir dir_;
    bool ok_ = false;
};

// `openssl s_server` on a loopback port of its own choosing.
class TlsServer {
  public:
    explicit TlsServer(const std::string& cert) {
        const std::string pem = Certificates::Get().Path(cert + ".pem");
        const std::string key = Certificates::Get().Path(cert + ".key");
        // Port 0 lets the system pick a free port, and -naccept 1 ends the server after one
        // connection.
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                         pem,       "-key",     key,       "-naccept",    "1"};
        int output[2];
        int input[2];
        if (pipe(output) != 0 || pipe(input) != 0) {
            return;
        }
        // These pointers refer into args, which must stay unchanged until the spawn; the list must
        // end with a null pointer.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) {
            // After a failed spawn the value of pid_ cannot be relied on, and the destructor would
            // send a signal to it.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its copy of the write end, or the reader would not see the end of
        // output when the server exits and the join would hang.
        close(output[1]);
        close(input[0]);
        input_ = input[1];
        output_fd_ = output[0];
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(output_fd_, buffer, sizeof(buffer))) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.append(buffer, static_cast<size_t>(got));
            }
        });
    }
    // The order matters: killing the server closes its end of the pipe, which ends the reader's
    // loop, so the join returns. The descriptor is closed after that, when nobody reads from it
    // any more.
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(input_);
        reader_.join();
        close(output_fd_);
    }
    // Bytes the server sends once a client is connected: given before the
    // client connects, they leave in one read of its input, as one record.
    bool Send(const std::string& bytes) {
        return write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Polls the collected output every 5 ms for at most 30 seconds and returns -1 if no port shows
    // up.
    int WaitForPort() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                text = output_;
            }
            const size_t at = text.find("ACCEPT 127.0.0.1:");
            // The newline must be there too, since a read can end inside the number: 41234 might
            // so far be just 41.
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                return atoi(text.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
    // Guards output_, which the reader thread appends to while WaitForPort copies it.
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

}  // namespace velmora::testing
