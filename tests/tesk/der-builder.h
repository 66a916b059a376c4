// Tiny DER writers for test inputs: elements from a tag and content, OIDs
// from dotted text, and hex in both directions.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace teskmodules {

// Encodes tag, length and content. Lengths under 0x80 take one byte; longer ones use the long
// form, so 200 bytes give the prefix 0x81 0xC8 and 300 bytes give 0x82 0x01 0x2C.
inline std::string
der (unsigned char tag, const std::string &content)
{
  std::string out (1, static_cast<char> (tag));
  size_t n = content.size ();
  if (n < 0x80) {
    out += static_cast<char> (n);
  } else {
    std::string len;
    for (; n; n >>= 8)
      len.insert (len.begin (), static_cast<char> (n & 0xFF));
    out += static_cast<char> (0x80 | len.size ());
    out += len;
  }
  return out + content;
}

inline std::string
oid (const std::string &dotted)
{
  std::vector<unsigned long> arcs;
  for (const char *p = dotted.c_str (); *p;) {
    char *end = nullptr;
    arcs.push_back (std::strtoul (p, &end, 10));
    // Skips the dot after each arc, or stops on the terminating NUL.
    p = *end ? end + 1 : end;
  }
  // Needs at least two arcs, since the first two share one byte: "1.2" gives 1*40+2 = 42.
  std::string content (1, static_cast<char> (arcs[0] * 40 + arcs[1]));
  for (size_t i = 2; i < arcs.size (); ++i) {
    // Each later arc is base-128 with the high bit set on all but its last byte, so 840 becomes
    // 0x86 0x48.
    std::string arc (1, static_cast<char> (arcs[i] & 0x7F));
    for (unsigned long v = arcs[i] >> 7; v; v >>= 7)
      arc.insert (arc.begin (), static_cast<char> (0x80 | (v & 0x7F)));
    content += arc;
  }
  return der (0x06, content);
}

inline std::string
unhex (const std::string &hex)
{
  std::string out;
  // Two digits make one byte. A trailing odd digit is ignored, and a pair with no leading hex
  // digit throws from stoi.
  for (size_t i = 0; i + 1 < hex.size (); i += 2)
    out += static_cast<char> (std::stoi (hex.substr (i, 2), nullptr, 16));
  return out;
}

inline std::string
hex (const std::string &bytes)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

// One attribute: SEQUENCE { type, value }.
inline std::string
ava (const std::string &dotted, const std::string &value)
{
  return der (0x30, oid (dotted) + value);
}

// An RDNSequence of RDNs, each a list of encoded AVAs.
inline std::string
rdn_sequence (const std::vector<std::vector<std::string>> &rdns)
{
  std::string content;
  for (const auto &rdn : rdns) {
    std::string set;
    for (const auto &a : rdn)
      set += a;
    // Each RDN is a SET of its AVAs and the whole is a SEQUENCE, so an empty list encodes as 0x30
    // 0x00.
    content += der (0x31, set);
  }
  return der (0x30, content);
}

inline GBytes *
bytes_new (const std::string &data)
{
  // g_bytes_new copies the data; the caller owns the returned reference.
  return g_bytes_new (data.data (), data.size ());
}

}  // namespace teskmodules
