// Certificates made on the spot, element by element, for the tests that
// need an unusual one (very long names, huge lists, chosen dates). The
// signature is not a real one: the widgets never check it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sero.h"

namespace certbuild {

// One DER element: tag, definite length, contents.
inline std::string
element (uint8_t tag, const std::string &contents)
{
  std::string out (1, char (tag));
  const size_t n = contents.size ();
  if (n < 0x80) {
    out += char (n);
  } else {
    std::string length;
    for (size_t rest = n; rest; rest >>= 8)
      length.insert (length.begin (), char (rest & 0xff));
    out += char (0x80 | length.size ());
    out += length;
  }
  return out + contents;
}

inline std::string
sequence (const std::vector<std::string> &parts)
{
  std::string contents;
  for (const auto &p : parts)
    contents += p;
  return element (0x30, contents);
}

// An object identifier from its arcs.
inline std::string
oid (const std::vector<uint32_t> &arcs)
{
  std::string contents (1, char (arcs.at (0) * 40 + arcs.at (1)));
  for (size_t i = 2; i < arcs.size (); i++) {
    std::string arc (1, char (arcs[i] & 0x7f));
    for (uint32_t rest = arcs[i] >> 7; rest; rest >>= 7)
      arc.insert (arc.begin (), char (0x80 | (rest & 0x7f)));
    contents += arc;
  }
  return element (0x06, contents);
}

// A name of one common name.
inline std::string
name (const std::string &common_name)
{
  return sequence (
      { element (0x31, sequence ({ oid ({ 2, 5, 4, 3 }), element (0x0c, common_name) })) });
}

// A time as generalized time text, e.g. "20250101000000Z".
inline std::string
time (const std::string &text)
{
  return element (0x18, text);
}

inline std::string
extension (const std::vector<uint32_t> &id, const std::string &value)
{
  return sequence ({ oid (id), element (0x04, value) });
}

// Subject alternative names: each entry is the tag of its choice and
// its text (0x82 a DNS name, 0x86 a URI).
inline std::string
subject_alt_names (const std::vector<std::pair<uint8_t, std::string>> &names)
{
  std::vector<std::string> parts;
  for (const auto &[tag, text] : names)
    parts.push_back (element (tag, text));
  return extension ({ 2, 5, 29, 17 }, sequence (parts));
}

inline std::string
extended_key_usage (const std::vector<std::vector<uint32_t>> &purposes)
{
  std::vector<std::string> parts;
  for (const auto &p : purposes)
    parts.push_back (oid (p));
  return extension ({ 2, 5, 29, 37 }, sequence (parts));
}

// A name of one common name per relative distinguished name, in order.
inline std::string
name_of_parts (const std::vector<std::string> &common_names)
{
  std::string rdns;
  for (const auto &cn : common_names)
    rdns += element (0x31, sequence ({ oid ({ 2, 5, 4, 3 }), element (0x0c, cn) }));
  return element (0x30, rdns);
}

struct Fields {
  std::string subject = "Built Certificate";
  std::string subject_name;  // encoded; when empty, a name of the subject text
  std::string not_before = "20250101000000Z", not_after = "20350101000000Z";
  std::vector<std::string> extensions;
};

// A version 3 certificate with an Ed25519 key.
inline std::string
certificate (const Fields &f)
{
  const std::string algorithm = sequence ({ oid ({ 1, 3, 101, 112 }) });
  const std::string key = element (0x03, std::string (1, '\0') + std::string (32, '\x5a'));
  std::vector<std::string> tbs = {
    element (0xa0, element (0x02, "\x02")),
    element (0x02, "\x01\x23"),
    algorithm,
    name ("Built Issuer"),
    sequence ({ time (f.not_before), time (f.not_after) }),
    f.subject_name.empty () ? name (f.subject) : f.subject_name,
    sequence ({ algorithm, key }),
  };
  if (!f.extensions.empty ())
    tbs.push_back (element (0xa3, sequence (f.extensions)));
  return sequence ({ sequence (tbs), algorithm,
                     element (0x03, std::string (1, '\0') + std::string (64, '\x11')) });
}

inline SeroCertificate *
new_certificate (const Fields &f)
{
  const std::string der = certificate (f);
  return sero_simple_certificate_new (reinterpret_cast<const guchar *> (der.data ()), der.size ());
}

}  // namespace certbuild
