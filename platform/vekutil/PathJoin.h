// The one checked way to put a name that comes from outside (a code or a
// market name from a server, a file name in a request, a pattern from a
// configuration file) into a path.
//
// A component is refused when it is empty, "." or "..", holds a '/' or '\\'
// byte anywhere (also as the second byte of a GBK character, because the file
// calls turn every '\\' into '/'), holds a control byte (< 0x20 or 0x7F), or
// looks absolute (a drive prefix such as "C:"). Every other byte, GBK
// included, is kept as it is. The joined path is root + "\\" + name, which
// therefore always lies under root. A refused name gives false, leaves `out`
// untouched and touches no file; the caller logs it (and the refusal hook,
// when one is set, is told as well).
#pragma once

#include "mfc/mfc.h"

// The platform's interface: default visibility, also where a library built with hidden visibility
// includes it, so type info, virtual tables and inline statics stay one per process.
#pragma GCC visibility push(default)

// True when `name` is acceptable as one path component.
bool IsSafePathComponent(const char* name);

// out := root + "\\" + name, when name is a safe component and root is not
// empty. Trailing '\\' or '/' of root are not doubled.
bool JoinChecked(const CString& root, const char* name, CString& out);

// The same for a relative path of several components separated by '\\' or
// '/' (e.g. "OldInfo\\SECUCIRYINFO1"): every component is checked; an empty
// component (a doubled or leading separator, so also an absolute path) is
// refused. The result uses '\\' between components.
bool JoinCheckedRelative(const CString& root, const char* relativePath, CString& out);

// Called with the root and the refused name whenever a join refuses one
// (null: nobody is told). Returns the previous hook.
using PathRefusedHook = void (*)(const char* root, const char* name);
PathRefusedHook SetPathRefusedHook(PathRefusedHook hook);

#pragma GCC visibility pop
