// The address parts of URL dissection as views into the address, for the routines of the toolkit
// that take many addresses apart and keep none of the parts. Internal to src/web.
#pragma once

#include <string_view>

// What GetHostname answers: the address up to its first "/" after the first "://".
std::u16string_view HostPartView(std::u16string_view Url);
// What GetURLFileName answers: the text after the last "/", cut before its first "?", trimmed.
std::u16string_view FileNameView(std::u16string_view Url);
