#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/suplserver/SuplServer.h"

namespace testsupport {

// How the LBS1 server departs from a well-formed answer.
enum class ScriptedLbs1Fault {
    kNone,
    kWrongKey,   // the response's body enciphered under another key
    kTruncated,  // the first half of the response, then the connection closes
};

// A location server speaking LBS1 over plain TCP on a loopback port of its
// own choosing, with the given message key. It takes one connection, reads
// one request and answers it with one assistance-data response carrying the
// reference location, the reference time (GPS week and millisecond of week
// from the assistance's 10-bit week and 0.08 s time of week) and the GPS
// navigation model, then waits for the client to close.
//
// Its frame work (the length and version bytes, the body cipher, the
// unaligned PER of the envelope and of the response) is its own, written
// apart from the client's codec; the navigation-model elements are the
// published RRLP type, encoded by the scripted SUPL server's generated
// codec.
class ScriptedLbs1Server {
  public:
    // `provider` runs on the server's thread when the request has come.
    ScriptedLbs1Server(const std::array<uint32_t, 4>& key,
                       std::function<ScriptedSuplAssistance()> provider,
                       ScriptedLbs1Fault fault = ScriptedLbs1Fault::kNone);
    ~ScriptedLbs1Server();
    ScriptedLbs1Server(const ScriptedLbs1Server&) = delete;
    ScriptedLbs1Server& operator=(const ScriptedLbs1Server&) = delete;

    // 0 when the server could not be set up (see Error()).
    int Port() const { return port_; }
    // Whether the exchange ended (the client closed, or an error).
    bool Done();
    std::string Error();
    // The client's request as the server read it: its message ("LBS_AD_REQ",
    // ...) and whether its header named the device.
    std::string RequestMessage();
    bool RequestNamedTheDevice();
    // The response frame as sent (enciphered).
    std::vector<uint8_t> Response();

    // The frame's body cipher (XXTEA over the little-endian words from byte
    // 5 on; shorter bodies than two words stay clear), both ways.
    static void Encipher(std::vector<uint8_t>& frame, const std::array<uint32_t, 4>& key);
    static void Decipher(std::vector<uint8_t>& frame, const std::array<uint32_t, 4>& key);
    // The response frame for the assistance, enciphered; empty with `why`
    // set when it cannot be encoded.
    static std::vector<uint8_t> EncodeResponse(const ScriptedSuplAssistance& a,
                                               const std::array<uint32_t, 4>& key,
                                               std::string* why);

  private:
    void Run();
    void Finish(const std::string& error);

    std::array<uint32_t, 4> key_;
    std::function<ScriptedSuplAssistance()> provider_;
    ScriptedLbs1Fault fault_;
    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    bool done_ = false;
    bool stop_ = false;
    std::string error_;
    std::string requestMessage_;
    bool requestNamedTheDevice_ = false;
    std::vector<uint8_t> response_;
    std::thread thread_;
};

}  // namespace testsupport
