/*
 * Gathers the DER bytes of every certificate in the files matching a glob pattern: each file is
 * read whole, the text between each BEGIN and END CERTIFICATE marker is base64-decoded with GLib,
 * and blocks that decode to nothing are dropped.
 */
#include "ca-bundle.h"

#include <glib.h>
#include <glob.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace benchsupport {

std::vector<std::string>
load_bundle (const char *pattern)
{
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----",
                             end = "-----END CERTIFICATE-----";
  std::vector<std::string> certs;
  glob_t found {};
  if (glob (pattern, 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::ifstream in (found.gl_pathv[i], std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf ();
      const std::string pem = ss.str ();
      for (size_t at = pem.find (begin); at != std::string::npos; at = pem.find (begin, at)) {
        const size_t stop = pem.find (end, at);
        // A BEGIN with no END after it ends the scan of this file.
        if (stop == std::string::npos)
          break;
        const std::string body = pem.substr (at + begin.size (), stop - at - begin.size ());
        gsize n = 0;
        g_autofree guchar *der = g_base64_decode (body.c_str (), &n);
        if (n > 0)
          certs.emplace_back (reinterpret_cast<char *> (der), n);
        // Resumes the BEGIN search at this END marker, after the block just taken.
        at = stop;
      }
    }
  }
  globfree (&found);
  return certs;
}

}  // namespace benchsupport
