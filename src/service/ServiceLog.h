// The service's log on stderr: one line per event, written whole under one lock, so that the lines
// of several threads (network, workers, flushers) never mix and never touch the stream at once.
//
//   TLogLine() << "shortlink-service: " << Method << " failed: " << Why;  // the line's end is added
#pragma once

#include <sstream>

class TLogLine {
public:
  TLogLine() = default;
  TLogLine(const TLogLine&) = delete;
  TLogLine& operator=(const TLogLine&) = delete;
  // Writes the line, with its end.
  ~TLogLine();

  template <typename T>
  TLogLine& operator<<(const T& Part) {
    Text << Part;
    return *this;
  }

private:
  std::ostringstream Text;
};
