// Fuzz target for distinguished names. Every input is read twice:
//  - as the DER of an X.509 name, printed whole, part by part and one
//    attribute at a time;
//  - as the text of an attribute (up to its first NUL) added to a name
//    being built; the name must encode and decode again, and a text its
//    attribute's type allows must read back unchanged.

#include "fuzz-quiet-log.h"
#include "tesk-asn1x-modules.h"
#include "tesk-asn1x.h"
#include "tesk-dn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void
print_each (guint, GQuark oid, GNode *value, gpointer)
{
  g_free (tesk_dn_print_value (oid, value));
}

void
read_name (GBytes *bytes)
{
  g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create_and_decode (pkix_asn1_tab, "Name", bytes);
  if (!name)
    return;
  GNode *rdns = tesk_asn1x_node (name, "rdnSequence", NULL);
  g_free (tesk_dn_read (rdns));
  g_free (tesk_dn_read_part (rdns, "CN"));
  g_free (tesk_dn_read_part (rdns, "2.5.4.10"));
  tesk_dn_parse (rdns, print_each, nullptr);
}

// Attributes whose values are texts of different types (a CHOICE of
// string types, a fixed-size PrintableString, IA5Strings), with the text
// lengths their types allow. A text outside them is written all the same
// but reads back in hex.
struct Attribute {
  const char *oid;
  size_t min, max;
} const attributes[] = {
  { "2.5.4.3", 1, G_MAXSIZE },        { "2.5.4.6", 2, 2 },
  { "1.2.840.113549.1.9.1", 1, 128 }, { "0.9.2342.19200300.100.1.25", 0, G_MAXSIZE },
  { "2.5.4.5", 0, G_MAXSIZE },
};

void
add_text (const uint8_t *data, size_t size)
{
  const std::string text (reinterpret_cast<const char *> (data),
                          strnlen ((const char *)data, size));
  // Texts are UTF-8; anything else is refused with a critical message.
  if (!g_utf8_validate (text.data (), static_cast<gssize> (text.size ()), nullptr))
    return;
  const Attribute &attribute = attributes[size % G_N_ELEMENTS (attributes)];
  const char *oid = attribute.oid;

  g_autoptr (TeskAsn1xTree) name = tesk_asn1x_create (pkix_asn1_tab, "RDNSequence");
  tesk_dn_add_string_part (name, g_quark_from_string (oid), text.c_str ());

  g_autoptr (GBytes) encoded = tesk_asn1x_encode (name, nullptr);
  if (!encoded)
    abort ();
  g_autoptr (TeskAsn1xTree) again =
      tesk_asn1x_create_and_decode (pkix_asn1_tab, "RDNSequence", encoded);
  if (!again)
    abort ();
  g_autofree gchar *part = tesk_dn_read_part (again, oid);
  if (!part)
    abort ();
  if (attribute.min <= text.size () && text.size () <= attribute.max && text != part)
    abort ();
}

}  // namespace

// Criticals and warnings point at a misuse of the toolkit itself, which no
// input must be able to cause, with two exceptions that a name's reader
// reports this way: an attribute that the OID table calls printable but
// the module has no type for (shown in hex), and one that the table calls
// printable but gives no short name to label it (the whole name cannot be
// read). Messages about undecodable values are expected.
const char *const expected_messages[] = {
  "dn_print_oid_value_parsed: assertion 'asn1' failed",
  "tesk_dn_read: assertion 'rdn' failed",
  nullptr,
};

const QuietLog quiet_log = {
  GLogLevelFlags (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
  expected_messages,
};

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size > 0) {
    g_autoptr (GBytes) bytes = g_bytes_new (data, size);
    read_name (bytes);
  }
  add_text (data, size);
  return 0;
}
