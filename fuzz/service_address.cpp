// The service's address acceptance: the whole input is one submitted address. However a host is
// written, an address and its canonical spelling (the host as ReadHost gives it, the port spelt
// out) are judged alike, both as to where they go and as to whether they reach the service.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "service/BatchRequest.h"
#include "service/ServiceHosts.h"

namespace {

std::string HostText(const THost& Host) {
  if (!Host.Address) return Host.Name;
  return Host.Address->is_v6() ? "[" + Host.Address->to_string() + "]" : Host.Address->to_string();
}

bool SameEndpoint(const TEndpointOfUrl& A, const TEndpointOfUrl& B) {
  return A.Port == B.Port && A.Https == B.Https && A.Host.Name == B.Host.Name && A.Host.Address == B.Host.Address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const TServiceHosts Service("http://short.example",
                                     {{boost::asio::ip::make_address("127.0.0.1"), 8517},
                                      {boost::asio::ip::make_address("::"), 8518}},
                                     {"alias.example"});
  const std::string_view Address = fuzz::AsBytes(Data, Size);
  // A batch judges each scheme and authority once: the remembered verdict is the fresh one.
  TAddressAcceptance Acceptance(Service);
  const bool Accepted = Acceptance(Address);
  if (Acceptance(Address) != Accepted) std::abort();
  const bool Own = Service.IsServiceAddress(Address);
  if (Accepted && Own) std::abort();
  const std::optional<TEndpointOfUrl> Endpoint = ReadUrlEndpoint(Address);
  if (Own && !Endpoint) std::abort();
  if (!Endpoint) return 0;

  const std::string Canonical =
      std::string(Endpoint->Https ? "https://" : "http://") + HostText(Endpoint->Host) + ":" + std::to_string(Endpoint->Port) + "/";
  const std::optional<TEndpointOfUrl> Again = ReadUrlEndpoint(Canonical);
  if (!Again || !SameEndpoint(*Endpoint, *Again)) std::abort();
  if (Service.IsServiceAddress(Canonical) != Own) std::abort();
  // The Host header rule reads hosts the same way.
  if (Service.IsOwnHostHeader(HostText(Endpoint->Host)) != Service.IsOwnHostHeader(HostText(Again->Host))) std::abort();
  return 0;
}
