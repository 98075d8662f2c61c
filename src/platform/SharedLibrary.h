// A shared library loaded when it is first needed instead of when the program starts. Some large
// libraries (libcurl and libpq, with their TLS, Kerberos and LDAP dependencies) serve only some
// commands; linked the ordinary way, the dynamic loader would map and relocate all of them at every
// start, which costs more than a short command itself.
#pragma once

#include <stdexcept>
#include <string>

// A library that cannot be loaded, or lacks a function: the message names the library and says why.
class ESharedLibraryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TSharedLibrary {
public:
  // Loads the library Soname ("libcurl.so.4"), found as the dynamic loader finds libraries, with every
  // symbol bound now. Throws ESharedLibraryError ("cannot load libcurl.so.4: ...") when it cannot.
  // The library stays loaded until the program ends: the libraries loaded this way (and those they
  // load) keep process-wide state that unloading would cut short.
  explicit TSharedLibrary(const char* Soname);

  // The library's function Name as a pointer of type TFunction. Throws ESharedLibraryError when the
  // library has no such function (a version older than the one the program was built with).
  template <typename TFunction>
  TFunction Function(const char* Name) const {
    return reinterpret_cast<TFunction>(Symbol(Name));
  }

private:
  void* Symbol(const char* Name) const;

  std::string Soname;
  void* Handle;
};
