// Building element trees from node trees and writing them as DER; the ANY
// accessors that build or decode nested content.

#include "tesk-asn1x-private.h"
#include "tesk-asn1x-modules.h"

#include <cstring>

namespace {

Atlv *build_for_flags (GNode *node, gboolean want, int flags);

gboolean
is_constructed_type (int type)
{
  return type == TESK_ASN1X_SEQUENCE || type == TESK_ASN1X_SEQUENCE_OF || type == TESK_ASN1X_SET ||
         type == TESK_ASN1X_SET_OF;
}

void
build_cls_tag_len (GNode *node, Atlv *tlv, gint len, int flags)
{
  // The prefix byte (the count of empty bits of a BIT STRING, or the zero that keeps an unsigned
  // INTEGER positive) is written before the content, so it counts in the length: content 0x80 with
  // the zero prefix gives len 2.
  if (tlv->prefix_for_bit_string || tlv->prefix_with_zero_byte)
    len += 1;

  guchar cls = is_constructed_type (anode_def_type (node)) ? ASN1_CLASS_STRUCTURED : 0x00;
  gulong tag;
  // With FLAG_TAG and an explicit tag, this element keeps its own universal tag (FLAG_TAG masked
  // off) and build_maybe_explicit() adds the outer tag; with an implicit tag, the class bits from
  // cls_type are ORed in and the tag number replaces the universal one.
  if (flags & FLAG_TAG) {
    guchar cls_type = 0x80;
    if (anode_calc_explicit_for_flags (node, flags, &cls_type)) {
      tag = anode_calc_tag_for_flags (node, flags & ~FLAG_TAG);
    } else {
      cls |= cls_type;
      tag = anode_calc_tag_for_flags (node, flags);
    }
  } else {
    tag = anode_calc_tag_for_flags (node, flags);
  }

  tlv->cls = cls;
  tlv->tag = tag;
  tlv->len = len;
  // With no buffer, the call only yields the header's size, stored as off, which callers add to
  // len to get the element's full size.
  tlv->off = atlv_unparse_cls_tag_len (nullptr, 0, cls, tag, len);
}

Atlv *
build_maybe_explicit (GNode *node, Atlv *tlv, int flags)
{
  guchar cls_type = 0x80;
  if (!anode_calc_explicit_for_flags (node, flags, &cls_type))
    return tlv;

  // The wrapper is always constructed and holds the whole inner element, header and content, so
  // its len is the inner off plus len.
  Atlv *wrap = atlv_new ();
  wrap->cls = cls_type | ASN1_CLASS_STRUCTURED;
  wrap->tag = anode_calc_tag_for_flags (node, flags);
  wrap->len = tlv->off + tlv->len;
  wrap->off = atlv_unparse_cls_tag_len (nullptr, 0, wrap->cls, wrap->tag, wrap->len);
  wrap->child = tlv;
  return wrap;
}

Atlv *
build_value (GNode *node)
{
  Anode *an = anode_of (node);
  // A node without a value builds nothing; the callers then leave the element out.
  if (!an->value.has ())
    return nullptr;

  Atlv *tlv = atlv_new ();
  tlv->value = g_bytes_ref (an->value.bytes ());
  return tlv;
}

Atlv *
build_structured (GNode *node, gboolean want, int flags)
{
  const int type = anode_def_type (node);
  // Members of a SEQUENCE or SET inherit the caller's want; elements of a SEQUENCE OF or SET OF
  // are built only if they were read from input.
  const gboolean members = type == TESK_ASN1X_SEQUENCE || type == TESK_ASN1X_SET;

  Atlv *first = nullptr;
  Atlv **link = &first;
  gint len = 0;
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    // An element of a list that was read from the input is written back
    // even when it is empty (a SEQUENCE whose members are all absent):
    // validation counted it, and leaving it out would lose it and could
    // leave the list below its minimum size.
    const gboolean child_want = members ? want : anode_of (child)->parsed.has ();
    Atlv *ctlv = build_for_flags (child, child_want, anode_def_flags (child));
    if (ctlv == nullptr)
      continue;
    // Each child adds its full size (header plus content) to the parent's content length.
    len += ctlv->off + ctlv->len;
    *link = ctlv;
    link = &ctlv->next;
  }

  // An empty structured element is dropped only when it is not wanted or is OPTIONAL; otherwise it
  // is written with zero length.
  if (first == nullptr && (!want || (flags & FLAG_OPTION)))
    return nullptr;

  Atlv *tlv = atlv_new ();
  tlv->child = first;
  // Only SET OF is marked, so atlv_sort_perform() reorders just those children before writing.
  tlv->sorted = type == TESK_ASN1X_SET_OF ? 1 : 0;
  build_cls_tag_len (node, tlv, len, flags);
  return tlv;
}

Atlv *
build_for_flags (GNode *node, gboolean want, int flags)
{
  Anode *an = anode_of (node);
  const int type = anode_def_type (node);
  Atlv *tlv = nullptr;

  // A string read in constructed form is written back as it was read (in
  // definite lengths), so that nothing is dropped and what is written
  // validates exactly as what was read.
  if (!an->value.has () && an->parsed.has () &&
      (type == TESK_ASN1X_OCTET_STRING || anode_is_character_string_type (type))) {
    tlv = atlv_dup (an->parsed.atlv (), FALSE);
    atlv_make_definite (tlv);
    return tlv;
  }

  switch (type) {
    case TESK_ASN1X_INTEGER:
      tlv = build_value (node);
      // Content whose first byte has the high bit set would read as negative: 0xFF becomes 00 FF.
      if (tlv && an->guarantee_unsigned) {
        auto content = bytes_span (tlv->value);
        if (!content.empty () && (content[0] & 0x80))
          tlv->prefix_with_zero_byte = 1;
      }
      break;
    case TESK_ASN1X_BIT_STRING:
      tlv = build_value (node);
      if (tlv) {
        // bits_empty supplies the value of the prefix byte that build_cls_tag_len() counted.
        tlv->prefix_for_bit_string = 1;
        tlv->bits_empty = an->bits_empty;
      }
      break;
    case TESK_ASN1X_SEQUENCE:
    case TESK_ASN1X_SEQUENCE_OF:
    case TESK_ASN1X_SET:
    case TESK_ASN1X_SET_OF:
      // The structured builder has already set its header, so only the explicit wrapper may remain
      // to add.
      tlv = build_structured (node, want, flags);
      if (tlv == nullptr)
        return nullptr;
      return build_maybe_explicit (node, tlv, flags);
    // An ANY writes back the element it holds, whether it came from input or a setter; with
    // nothing held it is absent.
    case TESK_ASN1X_ANY:
      if (!an->parsed.has ())
        return nullptr;
      tlv = atlv_dup (an->parsed.atlv (), FALSE);
      atlv_make_definite (tlv);
      return tlv;
    case TESK_ASN1X_CHOICE: {
      GNode *child = tesk_asn1x_get_choice (node);
      // An absent optional choice, or the empty template of a list, is
      // simply left out.
      if (child == nullptr && (!want || (flags & (FLAG_OPTION | FLAG_DEFAULT))) &&
          !tesk_asn1x_have (node))
        return nullptr;
      TESK_RETURN_VAL_IF_FAIL (child != NULL, nullptr);
      // The chosen alternative is built with its own flags, and the CHOICE node's explicit tag, if
      // any, wraps it.
      tlv = build_for_flags (child, want, anode_def_flags (child));
      if (tlv == nullptr)
        return nullptr;
      return build_maybe_explicit (node, tlv, flags);
    }
    default:
      TESK_ASSERT (anode_is_content_type (type) && "option records are not built");
      tlv = build_value (node);
      break;
  }

  if (tlv == nullptr)
    return nullptr;
  // A primitive's content length is the size of its value, before any prefix byte is added.
  build_cls_tag_len (node, tlv, static_cast<gint> (g_bytes_get_size (tlv->value)), flags);
  return build_maybe_explicit (node, tlv, flags);
}

// Reads what an ANY node holds: from the input it was decoded from or,
// for content set through the setters, from its encoding. Gives the index
// of the single element inside its explicit tag if any, or kNoDerElem.
guint32
any_content (GNode *node, GBytes **encoding, DerElems *elems)
{
  // A located element gives its encoding straight from the input; a record built by a setter is
  // serialized first.
  const AnodeElement &parsed = anode_of (node)->parsed;
  *encoding = parsed.encoding ();
  if (*encoding == nullptr)
    *encoding = atlv_unparse_to_bytes (parsed.atlv (), nullptr);
  if (*encoding == nullptr || der_parse (*encoding, elems) != nullptr)
    return kNoDerElem;

  // der_parse() puts the top element at index 0.
  const DerElem *tlv = &(*elems)[0];
  if (anode_calc_explicit (node, nullptr)) {
    // With an explicit tag, the content is the first child of the wrapper that
    // build_maybe_explicit() or the input supplied; a wrapper with no child is a failure.
    tlv = tlv->child == kNoDerElem ? nullptr : &(*elems)[tlv->child];
    TESK_RETURN_VAL_IF_FAIL (tlv != NULL, kNoDerElem);
  }
  // Only this element is matched, not whatever follows it.
  const guint32 at = static_cast<guint32> (tlv - elems->elems.data ());
  (*elems)[at].next = kNoDerElem;
  return at;
}

}  // namespace

Atlv *
anode_build_anything (GNode *node, gboolean want)
{
  // The node's own definition flags decide its tagging and whether it is optional.
  return build_for_flags (node, want, anode_def_flags (node));
}

GBytes *
tesk_asn1x_encode (GNode *asn, TeskAllocator allocator)
{
  TESK_RETURN_VAL_IF_FAIL (asn != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type_is_real (asn), nullptr);

  // Validation runs first, so a tree missing required values yields NULL instead of a partial
  // encoding.
  if (!tesk_asn1x_validate (asn, TRUE))
    return nullptr;

  g_autoptr (Atlv) tlv = anode_build_anything (asn, TRUE);
  TESK_RETURN_VAL_IF_FAIL (tlv != NULL, nullptr);

  // Sorting has to happen before serializing, because SET OF children must appear in encoded
  // order.
  atlv_sort_perform (tlv, allocator);
  return atlv_unparse_to_bytes (tlv, allocator);
}

GBytes *
tesk_asn1x_get_any_raw (GNode *node, TeskAllocator allocator)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);

  g_autoptr (Atlv) tlv = anode_build_anything (node, TRUE);
  if (tlv == nullptr) {
    // The failure text is recorded on the node so the caller can read why nothing was returned.
    anode_failure (node, "missing value(s)");
    return nullptr;
  }
  atlv_sort_perform (tlv, allocator);
  return atlv_unparse_to_bytes (tlv, allocator);
}

gboolean
tesk_asn1x_set_any_raw (GNode *node, GBytes *raw)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (raw != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ANY, FALSE);

  g_autoptr (Atlv) tlv = atlv_new ();
  // A parse error text is stored as it is, without a label.
  if (const gchar *msg = atlv_parse_der (raw, tlv)) {
    anode_failure_raw (node, msg);
    return FALSE;
  }
  // An empty buffer leaves nothing to store.
  if (tlv->decoded == nullptr)
    return FALSE;

  // The copy is rewritten in minimal definite form, so later reads and writes deal only with
  // definite lengths.
  atlv_make_definite (tlv);
  // The value is cleared so that parsed is the node's only content.
  anode_clr_value (node);
  // The stored record includes the node's own explicit tag, just as an element read from input
  // would; any_content() removes it again.
  anode_take_parsed (node,
                     build_maybe_explicit (node, g_steal_pointer (&tlv), anode_def_flags (node)));
  return TRUE;
}

void
tesk_asn1x_set_any_from (GNode *node, GNode *from)
{
  TESK_RETURN_IF_FAIL (node != NULL);
  TESK_RETURN_IF_FAIL (from != NULL);
  TESK_RETURN_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ANY);

  // The other tree is built as if all of it were wanted; the built record's ownership goes to
  // node.
  Atlv *tlv = anode_build_anything (from, TRUE);
  TESK_RETURN_IF_FAIL (tlv != NULL);

  anode_clr_value (node);
  anode_take_parsed (node, build_maybe_explicit (node, tlv, anode_def_flags (node)));
}

gboolean
tesk_asn1x_get_any_into_full (GNode *node, GNode *into, gint options)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (into != NULL, FALSE);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ANY, FALSE);

  if (!anode_of (node)->parsed.has ())
    return FALSE;
  // Within this scope, the debug-settings check runs at most once, however many alternatives the
  // decode tries and drops.
  FailureDebugScope scope;
  g_autoptr (GBytes) encoding = nullptr;
  DerElems elems;
  const guint32 at = any_content (node, &encoding, &elems);
  if (at == kNoDerElem)
    return FALSE;

  // Decoding starts at the index any_content() returned, whose next link it has cut, so only that
  // element is decoded into the target.
  if (!anode_decode_anything (into, elems, at))
    return FALSE;
  return anode_validate_anything (into, options);
}

gboolean
tesk_asn1x_get_any_into (GNode *node, GNode *into)
{
  return tesk_asn1x_get_any_into_full (node, into, 0);
}

GNode *
tesk_asn1x_get_any_as_full (GNode *node, const TeskAsn1xDef *defs, const gchar *type, gint options)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (type != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (anode_def_type (node) == TESK_ASN1X_ANY, nullptr);

  // Without g_steal_pointer() on success, the tree is freed automatically on every failure path.
  g_autoptr (TeskAsn1xTree) asn = tesk_asn1x_create (defs, type);
  TESK_RETURN_VAL_IF_FAIL (asn != NULL, nullptr);

  if (!tesk_asn1x_get_any_into_full (node, asn, options))
    return nullptr;
  return g_steal_pointer (&asn);
}

GNode *
tesk_asn1x_get_any_as (GNode *node, const TeskAsn1xDef *defs, const gchar *type)
{
  return tesk_asn1x_get_any_as_full (node, defs, type, 0);
}

GNode *
tesk_asn1x_get_any_as_string_full (GNode *node, TeskAsn1xType type, gint options)
{
  TESK_RETURN_VAL_IF_FAIL (node != NULL, nullptr);

  const TeskAsn1xDef *def;
  switch (type) {
    // Only these three string types have a built-in definition; any other logs a not-reached
    // message and gives NULL.
    case TESK_ASN1X_BMP_STRING: def = def_bmpstring; break;
    case TESK_ASN1X_UTF8_STRING: def = def_utf8string; break;
    case TESK_ASN1X_IA5_STRING: def = def_ia5string; break;
    default: TESK_NOT_REACHED (); return nullptr;
  }

  g_autoptr (TeskAsn1xTree) asn = _tesk_asn1x_create_from_def (def);
  if (!tesk_asn1x_get_any_into_full (node, asn, options))
    return nullptr;
  return g_steal_pointer (&asn);
}

GNode *
tesk_asn1x_get_any_as_string (GNode *node, TeskAsn1xType type)
{
  return tesk_asn1x_get_any_as_string_full (node, type, 0);
}
