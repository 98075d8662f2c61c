/*
 * Strips a stored batch down to its codes, one per address in the same order, disabled links
 * included.
 */
#include "service/storage/LinkStore.h"

std::vector<std::string> TLinkStore::InsertOrGet(std::span<const std::string_view> Addresses,
                                                 const TCodeSource& NewCode) {
  // Without Turns the batch never pauses for other writers: one transaction, all or nothing.
  std::vector<TBatchLink> Links = InsertOrGetLinks(Addresses, NewCode);
  std::vector<std::string> Codes;
  Codes.reserve(Links.size());
  for (TBatchLink& Link : Links) Codes.push_back(std::move(Link.Code));
  return Codes;
}
