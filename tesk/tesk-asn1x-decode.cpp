// Decoding node trees from DER and validating them against their
// definitions.

#include "tesk-asn1x-private.h"

#include <cstdlib>
#include <cstring>

namespace {

// Declared ahead because the choice and list decoders call it.
gboolean decode_one (GNode *node, const DerElems &elems, guint32 at);

// A node keeps where its element lies in the input; the element record
// itself is read again only when somebody asks for it.
void
keep_parsed (GNode *node, const DerElems &elems, const DerElem &e)
{
  // Records the input and the element's span, header included.
  anode_of (node)->parsed.locate (elems.data, e.start, e.end);
}

// A DEFAULT member may be absent just as an OPTIONAL one.
gboolean
is_optional (int flags)
{
  return (flags & (FLAG_OPTION | FLAG_DEFAULT)) != 0;
}

// Members are matched to the element's children in order by anode_decode_anything.
gboolean
decode_children (GNode *node, const DerElems &elems, const DerElem &e)
{
  if (node->children == nullptr) {
    // A type without members can hold no content.
    if (e.child != kNoDerElem)
      return anode_failure (node, "encountered extra tag");
    return TRUE;
  }
  return anode_decode_anything (node->children, elems, e.child);
}

// The first element goes into the existing child node; each further element gets a new node
// appended after the last. Empty content leaves that child as it was.
gboolean
decode_sequence_or_set_of (GNode *node, const DerElems &elems, const DerElem &e)
{
  GNode *child = node->children;
  TESK_RETURN_VAL_IF_FAIL (child, FALSE);

  if (e.child == kNoDerElem)
    return TRUE;

  // Every further element must carry the first child's tag, unless the type has no fixed tag.
  const gulong tag = anode_calc_tag (child);
  if (!decode_one (child, elems, e.child))
    return FALSE;

  GNode *last = g_node_last_child (node);
  for (guint32 at = elems[e.child].next; at != kNoDerElem; at = elems[at].next) {
    if (tag != kNoTag && elems[at].tag != tag)
      return anode_failure (node, "invalid mismatched content");
    last = anode_append_after (node, last);
    if (!decode_one (last, elems, at))
      return FALSE;
  }
  return TRUE;
}

void
clear_failures (GNode *node)
{
  anode_of (node)->failure.clear ();
  for (GNode *child = node->children; child != nullptr; child = child->next)
    clear_failures (child);
}

// Every alternative is tried on the same element and marks itself chosen on success; more than one
// may succeed, which anode_validate_anything later reports.
gboolean
decode_choice (GNode *node, const DerElems &elems, guint32 at)
{
  gboolean have = FALSE;
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    const gboolean ok = decode_one (child, elems, at);
    anode_of (child)->chosen = ok ? 1 : 0;
    have = have || ok;
  }
  if (!have)
    return anode_failure (node, "no choice is present");

  // Once an alternative matched, the others did not fail: their texts
  // would otherwise stand for the first failure of the whole tree.
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    if (!anode_of (child)->chosen)
      clear_failures (child);
  }
  return TRUE;
}

// The first content byte counts unused bits in the last byte and must be 0 to 7.
gboolean
decode_bit_string (GNode *node, const DerElems &elems, const DerElem &e)
{
  auto content = elems.content (e);
  if (content.empty ())
    return anode_failure (node, "invalid length bit string");
  const guint empty = content[0];
  // Without any bit bytes there are no bits to leave empty.
  if (empty > 7 || (empty > 0 && content.size () == 1))
    return anode_failure (node, "invalid number of empty bits");
  if (content.size () > 1) {
    // The low empty bits must be zero: with count 6, 0x3F tests them, so C0 passes.
    const guchar mask = static_cast<guchar> ((1u << empty) - 1);
    if (content.back () & mask)
      return anode_failure (node, "bit string has invalid trailing bits");
  }
  anode_clr_value (node);
  Anode *an = anode_of (node);
  // The value views the bit bytes after the count byte.
  an->value.view (elems.data, elems.base, e.content () + 1, content.size () - 1);
  an->bits_empty = empty;
  return TRUE;
}

// Decodes the element at at into node once its tag is known to fit. With explicit tagging the
// outer element must have class bit 0x80 and exactly one child, which is decoded with the tag flag
// removed.
gboolean
decode_one_without_tag (GNode *node, const DerElems &elems, guint32 at, int flags)
{
  const DerElem &e = elems[at];
  guchar cls;
  if (anode_calc_explicit_for_flags (node, flags, &cls)) {
    if (!(e.cls & 0x80))
      return anode_failure (node, "missing context specific tag");
    if (e.child == kNoDerElem)
      return anode_failure (node, "missing context specific child");
    if (elems[e.child].next != kNoDerElem)
      return anode_failure (node, "multiple context specific children");

    // The wrapped element must carry the type's own tag.
    const int inner = flags & ~FLAG_TAG;
    const gulong tag = anode_calc_tag_for_flags (node, inner);
    if (tag != kNoTag && tag != elems[e.child].tag)
      return anode_failure (node, "decoded tag did not match expected");
    if (!decode_one_without_tag (node, elems, e.child, inner))
      return FALSE;
    // The span kept is the outer element, wrapper included.
    keep_parsed (node, elems, e);
    return TRUE;
  }

  const int type = anode_def_type (node);
  Anode *an = anode_of (node);
  gboolean ok = TRUE;

  // For SET, a later child tag smaller than the one before is refused; equal tags pass.
  if (e.constructed ()) {
    switch (type) {
      case TESK_ASN1X_SET:
        for (guint32 c = e.child; c != kNoDerElem && elems[c].next != kNoDerElem;
             c = elems[c].next) {
          if (elems[elems[c].next].tag < elems[c].tag)
            return anode_failure (node, "content must be in ascending order");
        }
        ok = decode_children (node, elems, e);
        break;
      case TESK_ASN1X_SEQUENCE: ok = decode_children (node, elems, e); break;
      case TESK_ASN1X_SEQUENCE_OF:
      case TESK_ASN1X_SET_OF: ok = decode_sequence_or_set_of (node, elems, e); break;
      case TESK_ASN1X_CHOICE: ok = decode_choice (node, elems, at); break;
      // A constructed string form keeps no value here; its parsed span is enough for
      // anode_validate_anything.
      default:
        // Pieces are read when the value is.
        if (!anode_is_piecewise_type (type))
          return anode_failure (node, "structured value of an unexpected type");
        an->value.clear ();
        break;
    }
  } else {
    switch (type) {
      case TESK_ASN1X_BIT_STRING: ok = decode_bit_string (node, elems, e); break;
      // ANY keeps only the parsed span.
      case TESK_ASN1X_ANY: break;
      case TESK_ASN1X_CHOICE: ok = decode_choice (node, elems, at); break;
      default:
        if (!anode_is_content_type (type))
          return anode_failure (node, "primitive value of an unexpected type");
        an->value.view (elems.data, elems.base, e.content (), static_cast<gsize> (e.len));
        break;
    }
  }

  if (!ok)
    return FALSE;
  keep_parsed (node, elems, e);
  return TRUE;
}

// Checks the tag from the node's flags, then decodes.
gboolean
decode_one (GNode *node, const DerElems &elems, guint32 at)
{
  const int flags = anode_def_flags (node);
  const gulong tag = anode_calc_tag_for_flags (node, flags);
  if (tag != kNoTag && tag != elems[at].tag)
    return anode_failure (node, "decoded tag did not match expected");
  return decode_one_without_tag (node, elems, at, flags);
}

// Reads a bound of a SIZE option: "MAX", the name of an INTEGER option, or
// a decimal number.
gboolean
parse_size (GNode *node, const gchar *text, gulong *value)
{
  // A name must be an INTEGER option; G_MAXULONG from its value means it could not be read.
  if (text == nullptr)
    return FALSE;
  if (std::strcmp (text, "MAX") == 0) {
    *value = G_MAXULONG;
    return TRUE;
  }
  if (g_ascii_isalpha (text[0])) {
    const TeskAsn1xDef *def = anode_opt_lookup (node, TESK_ASN1X_INTEGER, text);
    TESK_RETURN_VAL_IF_FAIL (def, FALSE);
    *value = anode_def_value_as_ulong (def);
    return *value != G_MAXULONG;
  }
  const gchar *end = read_decimal (text, value);
  TESK_RETURN_VAL_IF_FAIL (end && !end[0], FALSE);
  return TRUE;
}

// Nodes without FLAG_SIZE accept any length. size->value holds the lower or only bound and
// size->name the upper under FLAG_MIN_MAX: SIZE(1..MAX) gives 1 and G_MAXULONG, so length 0 fails.
gboolean
validate_size (GNode *node, gulong length)
{
  if (!(anode_def_flags (node) & FLAG_SIZE))
    return TRUE;

  const TeskAsn1xDef *size = anode_opt_lookup (node, TESK_ASN1X_SIZE, nullptr);
  TESK_RETURN_VAL_IF_FAIL (size, FALSE);

  gulong min = 0, max = 0;
  if (!parse_size (node, size->value, &min)) {
    TESK_NOT_REACHED ();
    return FALSE;
  }
  if (!(size->type & FLAG_MIN_MAX)) {
    if (length != min)
      return anode_failure (node, "content size is not correct");
    return TRUE;
  }
  if (!parse_size (node, size->name, &max)) {
    TESK_NOT_REACHED ();
    return FALSE;
  }
  if (length < min || length > max)
    return anode_failure (node, "content size is out of bounds");
  return TRUE;
}

// Empty content is refused. With FLAG_LIST the number must equal one CONSTANT option.
gboolean
validate_integer (GNode *node, std::span<const guchar> content)
{
  if (content.empty ())
    return anode_failure (node, "zero length integer");
  if (!(anode_def_flags (node) & FLAG_LIST))
    return TRUE;
  gulong number = 0;
  if (!anode_read_integer_ulong (content, &number))
    return anode_failure (node, "integer not part of list");

  for (const TeskAsn1xDef *opt : anode_of (node)->opts) {
    if (adef_type (opt) != TESK_ASN1X_CONSTANT)
      continue;
    const gulong check = anode_def_value_as_ulong (opt);
    TESK_RETURN_VAL_IF_FAIL (check != G_MAXULONG, FALSE);
    if (check == number)
      return TRUE;
  }
  return anode_failure (node, "integer not part of listed set");
}

// Checks content by type after decoding or building.
gboolean
validate_value (GNode *node, int type, std::span<const guchar> content)
{
  switch (type) {
    case TESK_ASN1X_INTEGER: return validate_integer (node, content);
    case TESK_ASN1X_BOOLEAN:
      if (content.size () != 1)
        return anode_failure (node, "invalid length boolean");
      // DER allows only 00 for false and FF for true.
      if (content[0] != 0x00 && content[0] != 0xFF)
        return anode_failure (node, "boolean must be true or false");
      return TRUE;
    case TESK_ASN1X_BIT_STRING:
    case TESK_ASN1X_UNIVERSAL_STRING:
    case TESK_ASN1X_BMP_STRING: return TRUE;
    case TESK_ASN1X_OCTET_STRING:
    case TESK_ASN1X_GENERAL_STRING:
    case TESK_ASN1X_NUMERIC_STRING:
    case TESK_ASN1X_IA5_STRING:
    case TESK_ASN1X_TELETEX_STRING:
    case TESK_ASN1X_PRINTABLE_STRING:
    case TESK_ASN1X_UTF8_STRING:
    case TESK_ASN1X_VISIBLE_STRING: return validate_size (node, content.size ());
    case TESK_ASN1X_OBJECT_ID: return anode_read_object_id (node, content, nullptr);
    case TESK_ASN1X_TIME:
    case TESK_ASN1X_UTC_TIME:
    case TESK_ASN1X_GENERALIZED_TIME: {
      struct tm when;
      gint offset;
      return anode_read_time (node, content, &when, &offset);
    }
    case TESK_ASN1X_NULL: return content.empty ();
    case TESK_ASN1X_ENUMERATED:
      // A set high bit in the first byte would make the value negative.
      if (!content.empty () && (content[0] & 0x80))
        return anode_failure (node, "enumerated must be positive");
      return validate_integer (node, content);
    default: return TRUE;
  }
}

}  // namespace

// Walks sibling nodes and sibling elements together. A node whose tag fits, or has none fixed,
// decodes the element; an optional node that does not fit is cleared and skipped; a required one
// fails. With nodes A OPTIONAL [0] and B INTEGER and one INTEGER element, A is cleared and B
// decodes it.
gboolean
anode_decode_anything (GNode *node, const DerElems &elems, guint32 at)
{
  while (at != kNoDerElem) {
    const int flags = anode_def_flags (node);
    const gulong tag = anode_calc_tag_for_flags (node, flags);

    if (tag == kNoTag || tag == elems[at].tag) {
      if (!decode_one_without_tag (node, elems, at, flags))
        return FALSE;
      at = elems[at].next;
      GNode *decoded = node;
      node = node->next;
      if (at == kNoDerElem)
        break;
      // An element left with no node is reported on the node decoded last.
      if (node == nullptr)
        return anode_failure (decoded, "encountered extra tag");
    } else if (is_optional (flags)) {
      anode_clr_value (node);
      // An optional last node cannot take an element that does not fit it, so the element has no
      // place.
      if (node->next == nullptr)
        return anode_failure (node, "decoded tag did not match expected");
      node = node->next;
    } else {
      return anode_failure (node, "decoded tag did not match expected");
    }
  }

  // Nodes after the last element must be optional; they are cleared.
  for (; node != nullptr; node = node->next) {
    if (!is_optional (anode_def_flags (node)))
      return anode_failure (node, "no decoded value");
    anode_clr_value (node);
  }
  return TRUE;
}

gboolean
anode_validate_anything (GNode *node, gint options)
{
  const int type = anode_def_type (node);
  const int flags = anode_def_flags (node);
  Anode *an = anode_of (node);

  switch (type) {
    case TESK_ASN1X_SEQUENCE:
    case TESK_ASN1X_SET:
      // An absent optional SEQUENCE or SET is not checked further.
      if ((flags & FLAG_OPTION) && !tesk_asn1x_have (node))
        return TRUE;
      for (GNode *child = node->children; child != nullptr; child = child->next) {
        if (!anode_validate_anything (child, options))
          return FALSE;
      }
      return TRUE;

    case TESK_ASN1X_SEQUENCE_OF:
    case TESK_ASN1X_SET_OF: {
      gulong count = 0;
      // Only children holding a value are validated and counted toward SIZE.
      for (GNode *child = node->children; child != nullptr; child = child->next) {
        if (!tesk_asn1x_have (child))
          continue;
        if (!anode_validate_anything (child, options))
          return FALSE;
        count++;
      }
      if (count == 0 && (flags & FLAG_OPTION))
        return TRUE;
      return validate_size (node, count);
    }

    case TESK_ASN1X_CHOICE: {
      // An absent optional choice has nothing to choose.
      if (is_optional (flags) && !tesk_asn1x_have (node))
        return TRUE;
      // Exactly one alternative must be chosen.
      GNode *chosen = nullptr;
      for (GNode *child = node->children; child != nullptr; child = child->next) {
        if (!anode_of (child)->chosen)
          continue;
        if (chosen == nullptr) {
          chosen = child;
          if (!anode_validate_anything (child, options))
            return FALSE;
        } else {
          return anode_failure (node, "only one choice may be set");
        }
      }
      if (chosen == nullptr)
        return anode_failure (node, "one choice must be set");
      return TRUE;
    }

    default:
      if (!an->value.has ()) {
        // A constructed string with a parsed span passes without a value; its pieces are read with
        // the value.
        if (an->parsed.has () && anode_is_piecewise_type (type))
          return TRUE;
        if (is_optional (flags))
          return TRUE;
        return anode_failure (node, "missing value");
      }
      return validate_value (node, type, an->value.span ());
  }
}

// Decodes the single primitive universal element filling [start, end) of src into into, or into
// the one CHOICE alternative of its tag. Returns the node now holding the value, or nullptr with
// nothing left set.
GNode *
anode_decode_string_element (GNode *into, GBytes *src, gsize start, gsize end)
{
  const auto input = bytes_span (src);
  if (start > end || end > input.size ())
    return nullptr;
  guchar cls;
  gulong tag;
  gint off, len;
  const guchar *at = input.data () + start;
  if (!atlv_parse_cls_tag_len (at, input.data () + end, &cls, &tag, &off, &len))
    return nullptr;
  // A primitive universal element that is all of [start, end).
  if (cls != 0 || len < 0 || static_cast<gsize> (off) + static_cast<gsize> (len) != end - start)
    return nullptr;

  // Untagged character string types only.
  auto plain_string = [] (GNode *node) {
    return !(anode_def_flags (node) & FLAG_TAG) &&
           anode_is_character_string_type (anode_def_type (node));
  };

  GNode *holder = nullptr;
  // Every alternative must be a plain string, and exactly one may carry the tag.
  if (anode_def_type (into) == TESK_ASN1X_CHOICE && !(anode_def_flags (into) & FLAG_TAG)) {
    for (GNode *child = into->children; child != nullptr; child = child->next) {
      if (!plain_string (child))
        return nullptr;
      if (anode_calc_tag (child) != tag)
        continue;
      // Two alternatives of one tag would both be chosen.
      if (holder != nullptr)
        return nullptr;
      holder = child;
    }
    if (holder == nullptr)
      return nullptr;
    anode_of (holder)->chosen = 1;
  } else if (plain_string (into) && anode_calc_tag (into) == tag) {
    holder = into;
  } else {
    return nullptr;
  }

  anode_of (holder)->value.view (src, input.data (), start + static_cast<gsize> (off),
                                 static_cast<gsize> (len));
  // Validation applies SIZE and other rules; on failure value, failure and chosen are reset.
  if (!anode_validate_anything (into, 0)) {
    anode_forget_string (into, holder);
    return nullptr;
  }
  return holder;
}

// into and holder may be the same node; clearing it twice is harmless.
void
anode_forget_string (GNode *into, GNode *holder)
{
  for (GNode *node : { into, holder }) {
    Anode *an = anode_of (node);
    an->value.clear ();
    an->failure.clear ();
    an->chosen = 0;
  }
}

namespace {

// Decodes into a tree that holds nothing.
gboolean
decode_into_clean (GNode *asn, GBytes *data, gint options)
{
  FailureDebugScope scope;
  // Uses the thread's spare array memory and returns it when this returns.
  DerElems elems;
  if (const gchar *msg = der_parse (data, &elems)) {
    // Reader errors are recorded on the root node.
    anode_failure_raw (asn, msg);
    return FALSE;
  }

  // Element 0 is the root record from der_parse.
  if (!anode_decode_anything (asn, elems, 0))
    return FALSE;
  return anode_validate_anything (asn, options);
}

}  // namespace

gboolean
tesk_asn1x_decode_full (GNode *asn, GBytes *data, gint options)
{
  TESK_RETURN_VAL_IF_FAIL (asn != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (data != NULL, FALSE);

  // Clearing first leaves no values from an earlier decode.
  tesk_asn1x_clear (asn);
  return decode_into_clean (asn, data, options);
}

gboolean
tesk_asn1x_decode (GNode *asn, GBytes *data)
{
  TESK_RETURN_VAL_IF_FAIL (asn != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (data != NULL, FALSE);
  return tesk_asn1x_decode_full (asn, data, 0);
}

gboolean
tesk_asn1x_validate (GNode *asn, gboolean strict)
{
  TESK_RETURN_VAL_IF_FAIL (asn, FALSE);
  // A false strict passes TESK_ASN1X_NO_STRICT down.
  return anode_validate_anything (asn, strict ? 0 : TESK_ASN1X_NO_STRICT);
}

GNode *
tesk_asn1x_create_and_decode_full (const TeskAsn1xDef *defs, const gchar *identifier, GBytes *data,
                                   gint options)
{
  TESK_RETURN_VAL_IF_FAIL (defs != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (identifier != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (data != NULL, nullptr);

  bool clean = false;
  // g_autoptr frees the tree on every early return; g_steal_pointer hands it over only on success.
  g_autoptr (TeskAsn1xTree) asn = anode_create_clean (defs, identifier, &clean);
  TESK_RETURN_VAL_IF_FAIL (asn, nullptr);

  // A new copy of a prepared type holds nothing to clear.
  if (!clean)
    tesk_asn1x_clear (asn);
  if (!decode_into_clean (asn, data, options))
    return nullptr;
  return g_steal_pointer (&asn);
}

// Same as the full form with options 0.
GNode *
tesk_asn1x_create_and_decode (const TeskAsn1xDef *defs, const gchar *identifier, GBytes *data)
{
  TESK_RETURN_VAL_IF_FAIL (defs != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (identifier != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (data != NULL, nullptr);
  return tesk_asn1x_create_and_decode_full (defs, identifier, data, 0);
}
