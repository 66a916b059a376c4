// Reading DER with the toolkit: the checks the library makes on top of it,
// and the texts it takes from decoded certificates.
#pragma once

#include <glib.h>

#include <optional>
#include <span>
#include <string>

#include "tesk-asn1x.h"

namespace sero::asn1 {

using Bytes = std::span<const guint8>;

inline Bytes
view (GBytes *data)
{
  gsize n_data = 0;
  const auto *bytes = static_cast<const guint8 *> (g_bytes_get_data (data, &n_data));
  return { bytes, n_data };
}

// The header of one element as far as the library cares about it.
struct Element {
  guint8 cls = 0;  // 0x00 universal, 0x40 application, 0x80 context, 0xC0 private
  bool constructed = false;
  gulong tag = 0;  // G_MAXULONG for a tag number in the long form
  Bytes contents;
  Bytes whole;  // identifier, length and contents

  bool is_universal (gulong t) const { return cls == 0x00 && tag == t; }
};

// The element at the front of data, or none when its header is damaged, its
// length is indefinite or it runs past the data.
std::optional<Element> element (Bytes data);

// Whether data is exactly one element, written with definite lengths only
// (at every depth), with nothing after it. The toolkit also reads the
// indefinite form; the library takes only DER.
bool is_der (Bytes data);

// Calls fn with each element inside a constructed element's contents, in
// order. False when an element is damaged or fn returns false.
template <typename Fn>
bool
for_each_element (Bytes contents, Fn &&fn)
{
  while (!contents.empty ()) {
    auto next = element (contents);
    if (!next || !fn (*next))
      return false;
    contents = contents.subspan (next->whole.size ());
  }
  return true;
}

// Decodes data, which must be DER, as the type of the PKIX module; a new
// tree or NULL.
TeskAsn1xTree *decode (GBytes *data, const gchar *type);
// The same over the module of key structures (RSAPrivateKey, ECPrivateKey).
TeskAsn1xTree *decode_key (GBytes *data, const gchar *type);

// Text of a string element, converted to UTF-8 from its encoding; none for
// other elements and for contents that do not convert.
std::optional<std::string> string_text (const Element &element);
// The same for the element held by a decoded node (an ANY, say).
std::optional<std::string> string_text (GNode *node);

// The first common name in a name (an RDNSequence node), as text; none when
// there is none or the first one is not text.
std::optional<std::string> common_name (GNode *name);

// The name (an RDNSequence node) as one line: TYPE=value in encoded order,
// relative names separated by ", ", attributes within one by "+", with the
// characters that would make that ambiguous escaped by a backslash.
std::optional<std::string> name_text (GNode *name);

}  // namespace sero::asn1
