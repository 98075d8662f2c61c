// Texts for tests: suites write their UTF-16 inputs and expectations as UTF-8 literals.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/CodePage.h"

// The UTF-16 form of a UTF-8 literal; a literal that is not UTF-8 fails the running test.
inline std::u16string U(std::string_view Utf8) {
  std::u16string Wide;
  if (!Utf8ToWideStrict(Utf8, Wide)) ADD_FAILURE() << "test literal is not UTF-8";
  return Wide;
}
