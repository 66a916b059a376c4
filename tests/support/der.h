// Writing and reading DER by hand: tests build exactly the certificate,
// name or extension value a case needs, and read back the parts of an
// encoding they want to compare with what the code under test made of it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace derb {

using Bytes = std::string;

// --- writing -----------------------------------------------------------

inline Bytes
length_octets (size_t n)
{
  if (n < 0x80)
    return Bytes (1, char (n));
  Bytes out;
  for (size_t v = n; v; v >>= 8)
    out.insert (out.begin (), char (v & 0xff));
  return Bytes (1, char (0x80 | out.size ())) + out;
}

// One element: a one-octet tag, the definite length and the contents.
inline Bytes
tlv (unsigned tag, const Bytes &contents)
{
  return Bytes (1, char (tag)) + length_octets (contents.size ()) + contents;
}

inline Bytes
cat (std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto &p : parts)
    out += p;
  return out;
}

inline Bytes
cat (const std::vector<Bytes> &parts)
{
  Bytes out;
  for (const auto &p : parts)
    out += p;
  return out;
}

inline Bytes
seq (std::initializer_list<Bytes> parts)
{
  return tlv (0x30, cat (parts));
}
inline Bytes
seq (const std::vector<Bytes> &parts)
{
  return tlv (0x30, cat (parts));
}
inline Bytes
set (std::initializer_list<Bytes> parts)
{
  return tlv (0x31, cat (parts));
}

// An OBJECT IDENTIFIER from its dotted form.
inline Bytes
oid (const std::string &dotted)
{
  std::vector<uint64_t> arcs;
  std::stringstream in (dotted);
  std::string arc;
  while (std::getline (in, arc, '.'))
    arcs.push_back (std::stoull (arc));
  Bytes contents;
  auto put = [&] (uint64_t v) {
    Bytes digits (1, char (v & 0x7f));
    for (v >>= 7; v; v >>= 7)
      digits.insert (digits.begin (), char (0x80 | (v & 0x7f)));
    contents += digits;
  };
  put (arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size (); i++)
    put (arcs[i]);
  return tlv (0x06, contents);
}

inline Bytes
integer (const Bytes &contents)
{
  return tlv (0x02, contents);
}
inline Bytes
small_int (int v)
{
  return integer (Bytes (1, char (v)));
}
inline Bytes
null ()
{
  return tlv (0x05, "");
}
inline Bytes
bits (const Bytes &octets, int unused = 0)
{
  return tlv (0x03, Bytes (1, char (unused)) + octets);
}
inline Bytes
octets (const Bytes &contents)
{
  return tlv (0x04, contents);
}
inline Bytes
utf8 (const Bytes &text)
{
  return tlv (0x0c, text);
}
inline Bytes
utc (const Bytes &text)
{
  return tlv (0x17, text);
}
// A time as generalized time text, e.g. "20250101000000Z".
inline Bytes
generalized (const Bytes &text)
{
  return tlv (0x18, text);
}

// One attribute of a name: SEQUENCE { type, value }.
inline Bytes
ava (const std::string &type, const Bytes &value)
{
  return seq ({ oid (type), value });
}

// A name of relative names, each a list of encoded attributes.
inline Bytes
rdn_sequence (const std::vector<std::vector<Bytes>> &rdns)
{
  Bytes contents;
  for (const auto &rdn : rdns) {
    Bytes attributes;
    for (const auto &a : rdn)
      attributes += a;
    contents += tlv (0x31, attributes);
  }
  return tlv (0x30, contents);
}

// A name of one attribute per relative name.
inline Bytes
name (std::initializer_list<std::pair<std::string, Bytes>> attrs)
{
  Bytes rdns;
  for (const auto &[type, value] : attrs)
    rdns += set ({ ava (type, value) });
  return tlv (0x30, rdns);
}

inline Bytes
rsa_spki (const Bytes &modulus)
{
  return seq ({ seq ({ oid ("1.2.840.113549.1.1.1"), null () }),
                bits (seq ({ integer (modulus), integer ("\x01\x00\x01") })) });
}

// An extension that is not marked critical: SEQUENCE { id, OCTET STRING }.
inline Bytes
extension (const std::string &id, const Bytes &value)
{
  return seq ({ oid (id), octets (value) });
}

// Subject alternative names: each entry is the tag of its choice and its
// text (0x82 a DNS name, 0x86 a URI).
inline Bytes
subject_alt_names (const std::vector<std::pair<uint8_t, Bytes>> &names)
{
  std::vector<Bytes> parts;
  for (const auto &[tag, text] : names)
    parts.push_back (tlv (tag, text));
  return extension ("2.5.29.17", seq (parts));
}

// Extended key usage of the purposes, given in dotted form.
inline Bytes
extended_key_usage (const std::vector<std::string> &purposes)
{
  std::vector<Bytes> parts;
  for (const auto &p : purposes)
    parts.push_back (oid (p));
  return extension ("2.5.29.37", seq (parts));
}

// The parts of a version 3 certificate. The defaults make a structurally
// complete one with an RSA key; the signature is not a real one.
struct Certificate {
  Bytes algorithm = seq ({ oid ("1.2.840.113549.1.1.11"), null () });
  Bytes serial = small_int (1);
  Bytes issuer = name ({ { "2.5.4.3", utf8 ("Issuer") } });
  Bytes not_before = utc ("250101000000Z"), not_after = utc ("350101000000Z");
  Bytes subject = name ({ { "2.5.4.3", utf8 ("Subject") } });
  Bytes spki = rsa_spki (Bytes (1, '\x01') + Bytes (127, '\0'));
  std::vector<Bytes> extensions;  // none: no extensions field at all
  Bytes signature = bits (Bytes (16, '\x5a'));
};

inline Bytes
certificate (const Certificate &c)
{
  std::vector<Bytes> tbs = {
    tlv (0xa0, small_int (2)),           c.serial,  c.algorithm, c.issuer,
    seq ({ c.not_before, c.not_after }), c.subject, c.spki,
  };
  if (!c.extensions.empty ())
    tbs.push_back (tlv (0xa3, seq (c.extensions)));
  return seq ({ seq (tbs), c.algorithm, c.signature });
}

// A structurally complete certificate around the given subject and key.
inline Bytes
certificate (const Bytes &subject, const Bytes &spki)
{
  Certificate c;
  c.subject = subject;
  c.spki = spki;
  return certificate (c);
}

// Bytes from pairs of hex digits; spaces, colons and line breaks between
// them are skipped. Throws on anything else and on an odd digit count, so
// that a typing error in a test's data cannot pass for other bytes.
inline Bytes
from_hex (std::string_view hex)
{
  auto digit = [] (char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    throw std::invalid_argument ("bad hex digit");
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == ':' || c == '\n')
      continue;
    const int d = digit (c);
    if (high < 0) {
      high = d;
    } else {
      out.push_back (char (high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument ("odd number of hex digits");
  return out;
}

inline GBytes *
bytes_new (const Bytes &data)
{
  return g_bytes_new (data.data (), data.size ());
}

// --- reading -----------------------------------------------------------

using View = std::basic_string_view<uint8_t>;

inline View
view_of (const std::string &s)
{
  return View (reinterpret_cast<const uint8_t *> (s.data ()), s.size ());
}

// Two hex digits per byte, DELIMITER (when given) between them.
inline std::string
hex (View bytes, bool upper = true, const char *delimiter = nullptr)
{
  static const char upper_digits[] = "0123456789ABCDEF", lower_digits[] = "0123456789abcdef";
  const char *digits = upper ? upper_digits : lower_digits;
  std::string out;
  for (size_t i = 0; i < bytes.size (); i++) {
    if (i && delimiter)
      out += delimiter;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}
inline std::string
hex (std::string_view bytes, bool upper = true, const char *delimiter = nullptr)
{
  return hex (View (reinterpret_cast<const uint8_t *> (bytes.data ()), bytes.size ()), upper,
              delimiter);
}

struct Element {
  uint8_t tag = 0;
  View whole, contents;
};

// The element at the start of DATA (one-octet tag, definite length of
// up to four octets), or nothing when it is not one.
inline std::optional<Element>
read_element (View data)
{
  if (data.size () < 2)
    return std::nullopt;
  size_t length = data[1], header = 2;
  if (length & 0x80) {
    const size_t n = length & 0x7f;
    if (n == 0 || n > 4 || data.size () < 2 + n)
      return std::nullopt;
    length = 0;
    for (size_t i = 0; i < n; i++)
      length = length << 8 | data[2 + i];
    header += n;
  }
  if (data.size () - header < length)
    return std::nullopt;
  return Element { data[0], data.substr (0, header + length), data.substr (header, length) };
}

// The elements that follow one another in CONTENTS, up to the first that
// is not one.
inline std::vector<Element>
read_children (View contents)
{
  std::vector<Element> out;
  while (!contents.empty ()) {
    auto e = read_element (contents);
    if (!e)
      break;
    out.push_back (*e);
    contents.remove_prefix (e->whole.size ());
  }
  return out;
}

// The DER of the first PEM block with the label (the first block of any
// label when LABEL is empty), or nothing when the text holds none.
inline std::optional<Bytes>
der_of_pem (const std::string &text, const std::string &label = "CERTIFICATE")
{
  const std::string opening = "-----BEGIN " + (label.empty () ? "" : label + "-----");
  const auto begin = text.find (opening);
  if (begin == std::string::npos)
    return std::nullopt;
  const auto start = text.find ('\n', begin) + 1;
  const std::string body = text.substr (start, text.find ("-----END", start) - start);
  gsize n = 0;
  guchar *raw = g_base64_decode (body.c_str (), &n);
  Bytes der (reinterpret_cast<char *> (raw), n);
  g_free (raw);
  return der;
}

}  // namespace derb
