// The JSON API's bodies: what a creation request holds, and the answer for each of its links. The
// routes (LinkService) decide who may ask; this part reads, stores and writes.
//
//   POST /api/v1/links   {"links":[{"url":"…","name":"optional-name"}, …]}
//   -> {"links":[{"url":…,"short":…,"code":…,"new":true|false} | {"url":…,"error":"invalid"|"name-taken"|"disabled"}, …]}
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/storage/LinkStore.h"

// A body that is not a creation request (not JSON, or not of its shape); the message says what.
class EJsonRequestError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TJsonLinkRequest {
  std::string Url;
  std::string Name;  // empty: a random code
};

// The links of a creation request, in order. Throws EJsonRequestError.
std::vector<TJsonLinkRequest> ParseJsonLinkRequests(std::string_view Body);

// What storing the links needs: which addresses are accepted, how a batch of addresses without a
// name is stored, and the start of short links.
struct TJsonCreation {
  std::function<bool(std::string_view Address)> Acceptable;
  std::function<std::vector<TBatchLink>(std::span<const std::string_view> Addresses)> StoreBatch;
  std::string_view PublicUrl;
};

// How many links a request created, beside its answer.
struct TJsonCreated {
  std::string Body;
  size_t Created = 0;
};

// Stores Links (those without a name as one batch, each named one by itself) and gives the answer
// body, each link's answer at its place.
TJsonCreated CreateJsonLinks(TLinkStore& Store, std::span<const TJsonLinkRequest> Links, const TJsonCreation& How);

// {"error": Code, "message": Message}
std::string JsonError(std::string_view Code, std::string_view Message);
