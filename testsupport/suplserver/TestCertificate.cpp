/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running a
 * generated shell script in the temporary directory; failure shows only as a false ok_, with the
 * tool's output kept for Log().
 */
#include "testsupport/suplserver/TestCertificate.h"

#include <cstdlib>

namespace testsupport {

TestCertificate::TestCertificate(const std::string& host) {
    const std::string d = dir_.path();
    // With set -e the first failing command ends the script with a non-zero status, so ok_ cannot
    // be true after a half-made set.
    std::string script = "set -e; cd '" + d + "'\n";
    // -nodes leaves the keys unencrypted, so no step stops for a passphrase.
    script +=
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -subj '/CN=scripted server authority' -days 2\n"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout server.key -out server.csr -subj '/CN=" +
        host +
        "'\n"
        "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:" +
        host +
        "\\n' > server.ext\n"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile server.ext\n";
    dir_.WriteFile("make.sh", script);
    ok_ = std::system(("sh '" + d + "/make.sh' > '" + d + "/make.log' 2>&1").c_str()) == 0;
}

std::string TestCertificate::Log() const {
    return dir_.ReadFile("make.log");
}

}  // namespace testsupport
