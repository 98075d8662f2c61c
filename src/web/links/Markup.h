// Stripping the tags from a piece of markup. Internal to src/web.
#pragma once

#include <string>

// TMyHTML::RemoveHtmlTag, where its contract stands.
std::u16string WithoutHtmlTags(const std::u16string& CurHtmlCode, const std::u16string& EndSpliterChar);
