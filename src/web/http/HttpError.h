// The failures of the HTTP layer. The downloads of the toolkit catch them at their boundary and turn
// them into their quiet failure result.
#pragma once

#include <stdexcept>
#include <string>

// An exchange failed: transport errors, refused addresses, error statuses, limits passed.
class EHttpError : public std::runtime_error {
public:
  // Status is the final reply's status when one came (or the status a client leaves for a refused
  // address), else 0.
  explicit EHttpError(const std::string& Message, long AStatus = 0)
      : std::runtime_error(Message), Status(AStatus) {}
  long Status;
};

// The failure of a decompressor: message "ZLib Error (<zlib result code>)".
class EDecompressionError : public std::runtime_error {
public:
  explicit EDecompressionError(int AZLibCode)
      : std::runtime_error("ZLib Error (" + std::to_string(AZLibCode) + ")"), ZLibCode(AZLibCode) {}
  int Code() const { return ZLibCode; }
  static constexpr const char* ClassName = "EDecompressionError";

private:
  int ZLibCode;
};
