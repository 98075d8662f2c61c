/*
 * Builds throwaway TLS identities by running openssl commands one after another, with files in a
 * single folder as the only state passed between them. The first call of Get runs Make, which
 * creates the folder and the authority first, because Signed needs ca.pem and ca.key to sign the
 * other certificates. OpenSsl waits for its child each time, so a step can read what the previous
 * one wrote, and a failed command surfaces as an exception from Get.
 */
#include "support/TestCertificates.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

// Runs openssl with Args in Folder, its output discarded; throws when it fails.
void OpenSsl(const std::string& Folder, std::vector<std::string> Args) {
  // This becomes argv[0], so Args[1] in the error text below is the subcommand, such as "req" or
  // "x509".
  Args.insert(Args.begin(), "openssl");
  const pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("cannot start openssl");
  if (Child == 0) {
    // Changing folder in the child lets callers pass bare file names while the test process keeps
    // its own working directory.
    if (chdir(Folder.c_str()) != 0) _exit(127);
    std::vector<char*> Argv;
    for (std::string& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execvp("openssl", Argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers inherited from the test
    // process, and the parent sees 127 as a failure.
    _exit(127);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    throw std::runtime_error("openssl " + Args[1] + " failed in " + Folder);
}

void WriteFile(const std::string& Path, const std::string& Text) {
  // The temporary stream closes at the end of the statement, so the text is flushed before openssl
  // reads the file.
  std::ofstream(Path) << Text;
}

// A key and a certificate request for Name in Folder, as Name.key and Name.csr.
void Request(const std::string& Folder, const std::string& Name, const std::string& CommonName) {
  OpenSsl(Folder, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   Name + ".key", "-out", Name + ".csr", "-subj", "/CN=" + CommonName});
}

// Name.pem signed by the test authority, for the names of AltNames, valid for Days (negative: expired).
TTestIdentity Signed(const std::string& Folder, const std::string& Name, const std::string& CommonName,
                     const std::string& AltNames, int Days) {
  Request(Folder, Name, CommonName);
  // The alternative names go in through this file because the request made above carries only the
  // subject.
  WriteFile(Folder + "/" + Name + ".ext", "basicConstraints=CA:FALSE\nsubjectAltName=" + AltNames + "\n");
  OpenSsl(Folder, {"x509", "-req", "-in", Name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                   "-days", std::to_string(Days), "-sha256", "-extfile", Name + ".ext", "-out", Name + ".pem"});
  return {Folder + "/" + Name + ".pem", Folder + "/" + Name + ".key"};
}

TTestCertificates Make() {
  char Template[] = "/tmp/test-certificates-XXXXXX";
  if (mkdtemp(Template) == nullptr) throw std::runtime_error("cannot make a folder for the test certificates");
  TTestCertificates Certs;
  Certs.Folder = Template;
  const std::string& Folder = Certs.Folder;
  const std::string Local = "IP:127.0.0.1,DNS:localhost";
  OpenSsl(Folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   "ca.key", "-out", "ca.pem", "-days", "30", "-sha256", "-subj", "/CN=webtk test authority",
                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Certs.CaFile = Folder + "/ca.pem";
  Certs.Server = Signed(Folder, "server", "127.0.0.1", Local, 30);
  Certs.OtherHost = Signed(Folder, "other", "other.example", "DNS:other.example", 30);
  // With -1 day the end date falls before the moment of signing, so the certificate is expired
  // from the start.
  Certs.Expired = Signed(Folder, "expired", "127.0.0.1", Local, -1);
  OpenSsl(Folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   "self.key", "-out", "self.pem", "-days", "30", "-sha256", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=" + Local});
  Certs.SelfSigned = {Folder + "/self.pem", Folder + "/self.key"};
  return Certs;
}

}  // namespace

const TTestCertificates& TTestCertificates::Get() {
  static const TTestCertificates Certs = [] {
    TTestCertificates Made = Make();
    // Static because a handler for atexit cannot capture; built before the handler is registered,
    // it is destroyed only after the handler has run.
    static const std::string Remove = Made.Folder;
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(Remove, Ignored);
    });
    return Made;
  }();
  return Certs;
}
