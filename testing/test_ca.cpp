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
           "keyUsage=digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // Each key is a P-256 one: three RSA-2048 keys took about a CPU-second per peer to make, and a
  // run starts a peer for each suite that needs one (a good part of the test stage on two cores);
  // an EC key takes a few milliseconds, and every client and server here speaks ECDSA.
  const auto req = [](std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_quiet(argv);
  };
  const bool ok =
      req({"-x509", "-keyout", ca_key, "-out", ca.ca_pem, "-days", "30", "-subj",
           "/CN=Tandrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"}) &&
      req({"-keyout", ca.server_key, "-out", csr, "-subj", "/CN=localhost"}) &&
      run_quiet({"openssl", "x509", "-req", "-in", csr, "-CA", ca.ca_pem, "-CAkey", ca_key,
                 "-CAcreateserial", "-out", ca.server_cert, "-days", "30", "-extfile", ext}) &&
      req({"-x509", "-keyout", ca.untrusted_key, "-out", ca.untrusted_cert, "-days", "30", "-subj",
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
