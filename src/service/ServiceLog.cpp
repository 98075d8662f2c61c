/*
 * Ends a log line and hands it to stderr in one locked, flushed write.
 */
#include "service/ServiceLog.h"

#include <iostream>
#include <mutex>

TLogLine::~TLogLine() {
  static std::mutex Writing;
  Text << '\n';
  const std::string Line = std::move(Text).str();
  std::lock_guard Lock(Writing);
  std::cerr.write(Line.data(), static_cast<std::streamsize>(Line.size()));
  std::cerr.flush();
}
