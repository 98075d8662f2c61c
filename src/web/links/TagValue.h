// Attribute values read without copying, for the link extractors. Internal to src/web.
#pragma once

#include <optional>
#include <string_view>

// GetHTMLTagItemValue as a view into AHTMLTagText.
std::u16string_view TagItemValueView(std::u16string_view AHTMLTagText, std::u16string_view ItemName);

// TagItemValueView over the text Marker followed by Body, without joining the two, when that text holds
// Key (a blank and the attribute's name, lower-cased, which is what TagItemValueView seeks); nothing
// when it does not, where TagItemValueView would answer the whole text. For the link harvesters any
// HTML whitespace (space, tab, LF, CR, FF) before the name counts as Key's blank, as a browser reads
// attributes: "<A_ " + "class=x\thref=y>" holds " href". Marker must not hold the whole of Key.
std::optional<std::u16string_view> MarkedTagItemValue(std::u16string_view Marker, std::u16string_view Body,
                                                      std::u16string_view Key);

// The part of TagItemValueView after the attribute's name: Rest is the tag text that follows the name.
std::u16string_view ValueAfterItemName(std::u16string_view Rest);
