#include "testing/test_ca.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/process.h"

namespace tandrel::testing {

std::optional<TestCa> make_test_ca(const std::string& dir, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    why = "cannot create " + dir + ": " + ec.message();
    return std::nullopt;
  }
  TestCa ca;
  ca.dir = dir;
  ca.ca_pem = dir + "/ca.pem";
  ca.server_cert = dir + "/server.pem";
  ca.server_key = dir + "/server.key";
  ca.untrusted_cert = dir + "/untrusted.pem";
  ca.untrusted_key = dir + "/untrusted.key";
  const std::string ca_key = dir + "/ca.key";
  const std::string csr = dir + "/server.csr";
  const std::string ext = dir + "/server.ext";
  {
    std::ofstream out(ext);
    out << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
  }
  const bool ok =
      run_quiet({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                 "-out", ca.ca_pem, "-days", "30", "-subj", "/CN=Tandrel Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"}) &&
      run_quiet({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", ca.server_key,
                 "-out", csr, "-subj", "/CN=localhost"}) &&
      run_quiet({"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_pem, "-CAkey", ca_key,
                 "-CAcreateserial", "-out", ca.server_cert, "-days", "30", "-extfile", ext}) &&
      run_quiet({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 ca.untrusted_key, "-out", ca.untrusted_cert, "-days", "30", "-subj",
                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (!ok) {
    why = "openssl could not make the test certificates (is the openssl tool installed?)";
    return std::nullopt;
  }
  for (const auto& f :
       {ca.ca_pem, ca.server_cert, ca.server_key, ca.untrusted_cert, ca.untrusted_key}) {
    chmod(f.c_str(), 0644);
  }
  chmod(dir.c_str(), 0755);
  return ca;
}

}  // namespace tandrel::testing
