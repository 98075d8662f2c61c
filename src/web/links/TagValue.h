// Attribute values read without copying, for the link extractors. Internal to src/web.
#pragma once

#include <string_view>

// GetHTMLTagItemValue as a view into AHTMLTagText: the link extractors take the value of every tag's
// attribute without copying it.
std::u16string_view TagItemValueView(std::u16string_view AHTMLTagText, std::u16string_view ItemName);
