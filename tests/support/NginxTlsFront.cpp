#include "support/NginxTlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestCertificates.h"

#ifndef NGINX_TLS_CONFIG
#error "NGINX_TLS_CONFIG is defined by the build"
#endif

namespace {

std::string ReadText(const std::string& Path) {
  std::ifstream File(Path);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

std::string Nginx() {
  for (const char* Path : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(Path, X_OK) == 0) return Path;
  return "";
}

std::string Replaced(std::string Text, const std::map<std::string, std::string>& Names) {
  for (const auto& [Old, New] : Names)
    for (size_t At = Text.find(Old); At != std::string::npos; At = Text.find(Old, At + New.size()))
      Text.replace(At, Old.size(), New);
  return Text;
}

}  // namespace

bool TNginxTlsFront::Available() { return !Nginx().empty(); }

// Below the range the system takes the local ports of outgoing connections from: the tests running
// beside this one connect all the time, and one of their connections could otherwise take the port
// before nginx binds it.
uint16_t TNginxTlsFront::FreePort() {
  int LowestOutgoing = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> LowestOutgoing;
  LowestOutgoing = std::max(LowestOutgoing, 10001);
  std::random_device Seed;
  std::mt19937 Random(Seed());
  std::uniform_int_distribution<int> Pick(10000, LowestOutgoing - 1);
  for (int Attempt = 0; Attempt < 200; ++Attempt) {
    const int Probe = socket(AF_INET, SOCK_STREAM, 0);
    if (Probe < 0) break;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Pick(Random)));
    const bool Free = bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    close(Probe);
    if (Free) return ntohs(Address.sin_port);
  }
  throw std::runtime_error("cannot find a free port");
}

TNginxTlsFront::TNginxTlsFront(uint16_t BackendPort, uint16_t Port) : TlsPort(Port) {
  char Template[] = "/tmp/nginx-tls-front-XXXXXX";
  if (mkdtemp(Template) == nullptr) throw std::runtime_error("cannot make a folder for nginx");
  Folder = Template;
  chmod(Folder.c_str(), 0755);  // nginx's workers may run as another user
  std::filesystem::create_directory(Folder + "/tmp");
  const TTestCertificates& Certs = TTestCertificates::Get();
  // Only the values an operator fills in change; the order matters: the name goes before the files
  // that are named after it.
  const std::string Server = Replaced(ReadText(NGINX_TLS_CONFIG), {
      {"listen 80;", "listen 127.0.0.1:" + std::to_string(FreePort()) + ";"},
      {"listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(Port) + " ssl http2;"},
      {"/etc/ssl/certs/s.example.org.pem", Certs.Server.CertificateFile},
      {"/etc/ssl/private/s.example.org.key", Certs.Server.KeyFile},
      {"127.0.0.1:8517", "127.0.0.1:" + std::to_string(BackendPort)},
  });
  std::ofstream(Folder + "/nginx.conf") << "worker_processes 1;\npid " << Folder << "/nginx.pid;\nerror_log " << Folder
                                        << "/error.log warn;\nevents { worker_connections 256; }\nhttp {\n"
                                        << "  access_log off;\n  client_body_temp_path " << Folder << "/tmp;\n"
                                        << "  proxy_temp_path " << Folder << "/tmp;\n"
                                        << Server << "}\n";
  const std::string Command = Nginx() + " -p " + Folder + " -c " + Folder + "/nginx.conf -e " + Folder + "/error.log";
  if (Nginx().empty() || std::system(Command.c_str()) != 0)
    throw std::runtime_error("nginx did not start: " + ReadText(Folder + "/error.log"));
  for (int I = 0; I < 100 && Pid == 0; ++I) {
    Pid = std::atoi(ReadText(Folder + "/nginx.pid").c_str());
    if (Pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (Pid == 0) throw std::runtime_error("nginx wrote no pid: " + ReadText(Folder + "/error.log"));
}

TNginxTlsFront::~TNginxTlsFront() {
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    for (int I = 0; I < 100 && kill(Pid, 0) == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);
}

std::string TNginxTlsFront::Url() const { return "https://127.0.0.1:" + std::to_string(TlsPort); }
