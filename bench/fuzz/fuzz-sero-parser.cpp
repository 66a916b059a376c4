// Fuzz target for the certificate library, through its public API only:
// every input is handed to the parser as a file's contents (PEM text or
// DER), and each certificate it announces is turned into a certificate
// object and read as the viewer and the widgets read it; its DER alone must
// read as that one certificate again. The input is also
// given to each extension parser as an extension value.

#include "fuzz-quiet-log.h"
#include "sero-certificate-extensions.h"
#include "sero-certificate.h"
#include "sero-parser.h"
#include "sero-simple-certificate.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr gulong cka_value = 0x11;

// What one parse announced: how many items, and the DER of each
// certificate among them.
struct Found {
  size_t items = 0;
  std::vector<std::string> certificates;
};

void
on_parsed (SeroParser *parser, gpointer user_data)
{
  auto *found = static_cast<Found *> (user_data);
  found->items++;
  TaboAttributes *attrs = sero_parser_get_parsed_attributes (parser);
  if (!attrs)
    abort ();
  // Items of other kinds (keys, requests) carry no value to read.
  const TaboAttribute *value = tabo_attributes_find (attrs, cka_value);
  if (!value)
    return;
  found->certificates.emplace_back (reinterpret_cast<const char *> (value->value), value->length);

  g_autoptr (SeroCertificate) cert =
      sero_simple_certificate_new (static_cast<const guchar *> (value->value), value->length);
  gsize n_der = 0;
  if (!sero_certificate_get_der_data (cert, &n_der) || n_der != value->length)
    abort ();
  g_free (sero_certificate_get_subject_cn (cert));
  sero_certificate_get_key_size (cert);
}

Found
parse (GBytes *bytes)
{
  g_autoptr (SeroParser) parser = sero_parser_new ();
  Found found;
  g_signal_connect (parser, "parsed", G_CALLBACK (on_parsed), &found);
  g_autoptr (GError) error = nullptr;
  const gboolean ok = sero_parser_parse_bytes (parser, bytes, &error);
  // Success announces at least one item; failure announces none and says
  // why.
  if (ok ? found.items == 0 || error : found.items != 0 || !error)
    abort ();
  return found;
}

void
parse_extensions (GBytes *bytes)
{
  gboolean is_ca = FALSE;
  gint path_len = 0;
  _sero_certificate_extension_basic_constraints (bytes, &is_ca, &path_len);

  g_free (_sero_certificate_extension_extended_key_usage (bytes));

  gsize n_id = 0;
  g_free (_sero_certificate_extension_subject_key_identifier (bytes, &n_id));

  gulong usage = 0;
  _sero_certificate_extension_key_usage (bytes, &usage);

  if (GArray *names = _sero_certificate_extension_subject_alt_name (bytes))
    _sero_general_names_free (names);
}

}  // namespace

// Criticals and warnings point at a misuse of the library, which no input
// must be able to cause.
const QuietLog quiet_log = {
  GLogLevelFlags (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
  nullptr,
};

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autoptr (GBytes) bytes = g_bytes_new (data, size);
  // Each certificate announced is itself a file the parser reads as that
  // one certificate.
  for (const std::string &der : parse (bytes).certificates) {
    g_autoptr (GBytes) alone = g_bytes_new (der.data (), der.size ());
    const Found again = parse (alone);
    if (again.items != 1 || again.certificates.size () != 1 || again.certificates[0] != der)
      abort ();
  }
  parse_extensions (bytes);
  return 0;
}
