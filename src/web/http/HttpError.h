// The failure of an exchange in the HTTP layer: transport errors, refused addresses, error statuses,
// limits passed. The downloads of the toolkit catch it at their boundary and turn it into their quiet
// failure result.
#pragma once

#include <stdexcept>
#include <string>

class EHttpError : public std::runtime_error {
public:
  // Status is the final reply's status when one came (or the status a client leaves for a refused
  // address), else 0.
  explicit EHttpError(const std::string& Message, long AStatus = 0)
      : std::runtime_error(Message), Status(AStatus) {}
  long Status;
};
