// Shared libraries opened on first use instead of at start-up.
//
// Most runs of zel never open a connection or decode a reply, yet every library
// linked into it is mapped and relocated before main. The libraries only some
// commands need are opened here, on the first call that needs them:
//
//   auto handle = lazylib::Open("libcurl.so.4");      // an error says why not
//   void* fn = lazylib::Require("libssl.so.3", "SSL_new");
#pragma once

#include <string>

#include "pkg/errors/error.h"

namespace lazylib {

/// The handle of the shared library `soname`, opened once per process (later
/// calls return the same handle). The error reads "cannot load <soname>:
/// <the loader's reason>".
errors::Result<void*> Open(const std::string& soname);

/// The address of `symbol` in `soname`, or an error saying which one is
/// missing ("cannot load <soname>: ..." / "<soname> has no symbol <symbol>").
errors::Result<void*> Symbol(const std::string& soname, const char* symbol);

/// Symbol() for callers that have no way to report an error (forwarders
/// standing in for a library's own functions): when the library or the symbol
/// is missing, the program ends as the dynamic loader ends it at start-up for a
/// missing library: the reason on standard error and exit status 127.
void* Require(const char* soname, const char* symbol);

}  // namespace lazylib
