#pragma once

#include <string>

#include "testsupport/TempDir.h"

namespace testsupport {

// A test authority and one server certificate for `host`, made with the
// openssl tool in a temporary directory when constructed.
class TestCertificate {
  public:
    explicit TestCertificate(const std::string& host);
    bool ok() const { return ok_; }
    std::string AuthorityPem() const { return dir_.Sub("ca.pem"); }
    std::string ServerPem() const { return dir_.Sub("server.pem"); }
    std::string ServerKey() const { return dir_.Sub("server.key"); }
    std::string Log() const;

  private:
    TempDir dir_;
    bool ok_ = false;
};

}  // namespace testsupport
