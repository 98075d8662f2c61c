// The diagnostics text box that a toolkit may write to: only its lines matter here.
#pragma once

#include "platform/Classes.h"

class TMemo {
public:
  TStringList Lines;
};
