#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace {

// The dynamic loader's message, without the library's name in front when it begins with it.
std::string LastError(const std::string& Soname) {
  const char* Text = dlerror();
  std::string Message = Text != nullptr ? Text : "unknown error";
  if (Message.starts_with(Soname + ": ")) Message.erase(0, Soname.size() + 2);
  return Message;
}

}  // namespace

TSharedLibrary::TSharedLibrary(const char* ASoname) : Soname(ASoname), Handle(dlopen(ASoname, RTLD_NOW | RTLD_LOCAL)) {
  if (Handle == nullptr) throw ESharedLibraryError("cannot load " + Soname + ": " + LastError(Soname));
}

void* TSharedLibrary::Symbol(const char* Name) const {
  void* Address = dlsym(Handle, Name);
  if (Address == nullptr) throw ESharedLibraryError(Soname + " has no function " + Name);
  return Address;
}
