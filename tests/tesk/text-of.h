// Texts the module tests compare results with.
#pragma once

#include <glib.h>

#include <string>

namespace teskmodules {

// The text, or "(none)" for a null pointer.
inline std::string
text (const char *s)
{
  return s ? s : "(none)";
}

// Takes a new string and gives its text.
inline std::string
take (gchar *s)
{
  g_autofree gchar *owned = s;
  return text (owned);
}

// The quark of an object identifier in dotted form.
inline GQuark
q (const char *oid)
{
  return g_quark_from_string (oid);
}

}  // namespace teskmodules
