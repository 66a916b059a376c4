// The DER element layer: reading bytes into Atlv trees without a schema and
// writing such trees back with minimal headers.

#include "tesk-asn1x-private.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

// Holds what a buffer from a custom allocator needs to release it.
struct AllocatorClosure {
  // Custom allocator that supplied the buffer; allocator_closure_free hands it the buffer with
  // size zero to release it.
  TeskAllocator allocator;
  gpointer data;
};

// Runs when the GBytes is released. The unique_ptr deletes the closure after the allocator has
// been called with the buffer and size zero.
void
allocator_closure_free (gpointer data)
{
  std::unique_ptr<AllocatorClosure> closure (static_cast<AllocatorClosure *> (data));
  closure->allocator (closure->data, 0);
}

// A null allocator or realloc itself means the buffer can come from g_malloc and be released by
// GBytes in the usual way.
bool
is_heap_allocator (TeskAllocator allocator)
{
  return allocator == nullptr || allocator == reinterpret_cast<TeskAllocator> (&::realloc);
}

// Returns GBytes of length bytes whose writable memory is stored in *data for the caller to fill;
// on allocator failure returns nullptr.
GBytes *
bytes_new_with_allocator (TeskAllocator allocator, guchar **data, gsize length)
{
  if (!is_heap_allocator (allocator)) {
    // length + 1 keeps the request above zero, the size that allocator_closure_free uses for
    // release, even when length is 0.
    auto *mem = static_cast<guchar *> (allocator (nullptr, length + 1));
    TESK_RETURN_VAL_IF_FAIL (mem != NULL, nullptr);
    *data = mem;
    // The closure carries the allocator and buffer to the free function; the GBytes owns both from
    // here on.
    auto *closure = new AllocatorClosure { allocator, mem };
    return g_bytes_new_with_free_func (mem, length, allocator_closure_free, closure);
  }
  // g_malloc (0) returns NULL, so an empty buffer still gets one byte.
  auto *mem = static_cast<guchar *> (g_malloc (length ? length : 1));
  *data = mem;
  return g_bytes_new_take (mem, length);
}

// Where the reader puts what it reads: element records linked into a
// tree, each with views of the input that hold references on it ...
struct AtlvSink {
  using Handle = Atlv *;

  // Input whose slices become each record's value and decoded; g_bytes_new_from_bytes keeps a
  // reference on it for every slice.
  GBytes *data;

  // Records come zeroed from atlv_new, so child and next start null.
  Handle new_child () { return atlv_new (); }
  // atlv_free also frees any children already linked under the failed record.
  void drop (Handle child) { atlv_free (child); }
  // Appends child after last, or makes it the first child when last is null.
  void link (Handle parent, Handle last, Handle child)
  {
    if (last)
      last->next = child;
    else
      parent->child = child;
  }
  // off is the header size and len the content size, negative for indefinite length.
  void header (Handle h, guchar cls, gulong tag, gint off, gint len)
  {
    h->cls = cls;
    h->tag = tag;
    h->off = off;
    h->len = len;
  }
  // at is an offset from the start of data, so the view needs no pointer into it.
  void value (Handle h, gsize at, gsize len) { h->value = g_bytes_new_from_bytes (data, at, len); }
  // decoded covers header and content, including any end-of-contents bytes.
  void finish (Handle h, gsize start, gsize end)
  {
    h->decoded = g_bytes_new_from_bytes (data, start, end - start);
  }
};

// ... or one array of located elements.
struct ElemSink {
  using Handle = guint32;

  // Handles are indexes into this array; index 0 is the root record that der_parse creates before
  // reading.
  DerElems *elems;

  // emplace_back may move the array, so callers look records up again by index instead of keeping
  // references across this call.
  Handle new_child ()
  {
    elems->elems.emplace_back ();
    return static_cast<Handle> (elems->elems.size () - 1);
  }
  // A failed read ends the whole read; what it added is never looked at.
  void drop (Handle) {}
  // kNoDerElem stands for no previous sibling, because index 0 is a real record.
  void link (Handle parent, Handle last, Handle child)
  {
    if (last != kNoDerElem)
      (*elems)[last].next = child;
    else
      (*elems)[parent].child = child;
  }
  void header (Handle h, guchar cls, gulong tag, gint off, gint len)
  {
    DerElem &e = (*elems)[h];
    e.cls = cls;
    e.tag = tag;
    e.off = off;
    e.len = len;
  }
  // No slice is made; the offsets from header and finish are all this sink keeps.
  void value (Handle, gsize, gsize) {}
  void finish (Handle h, gsize start, gsize end)
  {
    DerElem &e = (*elems)[h];
    e.start = start;
    e.end = end;
  }
};

// Declared ahead because it and parse_der_children call each other.
template <typename Sink>
const gchar *parse_der_tag (Sink &sink, typename Sink::Handle tlv, guchar cls, gulong tag, gint off,
                            gint len, const guchar *base, const guchar **at, const guchar *limit,
                            int depth);

// Reads the children of a constructed element whose content starts at *at.
template <typename Sink>
const gchar *
parse_der_children (Sink &sink, typename Sink::Handle tlv, bool indefinite, const guchar *base,
                    const guchar **at, const guchar *content_end, int depth)
{
  using Handle = typename Sink::Handle;
  // A pointer handle starts null; an index handle needs kNoDerElem since 0 names the root.
  Handle last {};
  if constexpr (std::is_same_v<Handle, guint32>)
    last = kNoDerElem;
  const guchar *p = *at;

  // Each pass reads one child header and then the whole child.
  while (p < content_end) {
    guchar ccls;
    gulong ctag;
    gint coff, clen;
    if (!atlv_parse_cls_tag_len (p, content_end, &ccls, &ctag, &coff, &clen))
      return "content is not encoded properly";

    // Two zero bytes end indefinite content; they are skipped and the loop stops. In definite
    // content the same bytes read as an ordinary empty element.
    if (indefinite && ccls == 0 && ctag == 0 && clen == 0) {
      p += 2;
      break;
    }

    // The child record exists before it is read; on failure it is dropped and never linked, so the
    // tree never holds a partial child.
    Handle child = sink.new_child ();
    const gchar *ret =
        parse_der_tag (sink, child, ccls, ctag, coff, clen, base, &p, content_end, depth + 1);
    if (ret != nullptr) {
      sink.drop (child);
      *at = p;
      return ret;
    }
    // Children are linked in input order; last keeps the tail so each link is O(1).
    sink.link (tlv, last, child);
    last = child;
  }

  *at = p;
  return nullptr;
}

// Reads one element whose header is known. An element of indefinite length
// may run at most to limit, the end of the content that encloses it.
template <typename Sink>
const gchar *
parse_der_tag (Sink &sink, typename Sink::Handle tlv, guchar cls, gulong tag, gint off, gint len,
               const guchar *base, const guchar **at, const guchar *limit, int depth)
{
  // start is the first header byte; off counts header bytes and len content bytes, below zero for
  // indefinite.
  const guchar *start = *at;
  const std::ptrdiff_t avail = limit - start;
  // Header and any definite content must both fit between start and limit, the end of the
  // enclosing content.
  TESK_RETURN_VAL_IF_FAIL (off >= 0 && avail >= off && (len < 0 || avail - off >= len),
                           "invalid length of tlv");

  // ASN1_CLASS_STRUCTURED is the constructed bit of the identifier; only constructed elements may
  // have indefinite length.
  if (len < 0 && !(cls & ASN1_CLASS_STRUCTURED))
    return "indefinite length on non-structured type";
  // The root is depth 0 and each child adds one, so nesting deeper than kAtlvMaxDepth stops the
  // recursion.
  if (depth > kAtlvMaxDepth)
    return "content is not encoded properly";

  sink.header (tlv, cls, tag, off, len);
  const guchar *p = start + off;

  if (!(cls & ASN1_CLASS_STRUCTURED)) {
    // Values are placed by their offset from base, the start of the whole input.
    sink.value (tlv, p - base, len);
    p += len;
  } else {
    // Indefinite content may run to limit; the real end is where the children loop finds the
    // end-of-contents bytes.
    const guchar *content_end = len >= 0 ? p + len : limit;
    const gchar *ret = parse_der_children (sink, tlv, len < 0, base, &p, content_end, depth);
    if (ret != nullptr) {
      *at = p;
      return ret;
    }
  }

  // The element spans from its first header byte to where reading stopped, both as offsets from
  // base.
  sink.finish (tlv, start - base, p - base);
  *at = p;
  return nullptr;
}

// Reads a whole input of n bytes at dat that must hold exactly one element.
template <typename Sink>
const gchar *
parse_der_whole (Sink &sink, typename Sink::Handle tlv, const guchar *dat, gsize n)
{
  // at moves forward as the element is read; end bounds every read.
  const guchar *at = dat;
  const guchar *end = dat + n;
  guchar cls;
  gulong tag;
  gint off, len;
  if (!atlv_parse_cls_tag_len (at, end, &cls, &tag, &off, &len))
    return "content is not encoded properly";

  const gchar *ret = parse_der_tag (sink, tlv, cls, tag, off, len, dat, &at, end, 0);
  if (ret != nullptr)
    return ret;
  // Bytes after the one element are refused: for 30 00 FF the element ends after two bytes, one
  // short of end.
  if (at != end)
    return "extra unexpected trailing data";
  return nullptr;
}

// Bytes of a DER length field: one for values under 128 (also for negative, indefinite lengths),
// else one count byte plus the minimal big-endian bytes. Example: 300 is 0x012C, two bytes, so 3.
gint
length_of_length (gint len)
{
  if (len < 128)
    return 1;
  gint n = 0;
  for (guint32 v = static_cast<guint32> (len); v != 0; v >>= 8)
    n++;
  return 1 + n;
}

// Bytes of an identifier: tags below 31 fit in the first byte, others take 0x1F plus base-128
// groups. Example: 200 has two 7-bit groups, so 3.
gint
length_of_tag (gulong tag)
{
  if (tag < 31)
    return 1;
  gint n = 0;
  for (gulong v = tag; v != 0; v >>= 7)
    n++;
  return 1 + n;
}

// Writes tlv's header and content at *at and advances it. off and len must already match the
// content, as atlv_make_definite leaves them; the asserts check this.
void
unparse_one (const Atlv *tlv, guchar **at, guchar *end)
{
  guchar *p = *at;
  TESK_ASSERT (p <= end);
  gint off = atlv_unparse_cls_tag_len (p, end - p, tlv->cls, tlv->tag, tlv->len);
  TESK_ASSERT (off == tlv->off);
  p += off;

  if (tlv->value) {
    auto value = bytes_span (tlv->value);
    // Bit string: one byte with the count of unused bits goes first and is counted in len.
    if (tlv->prefix_for_bit_string) {
      TESK_ASSERT (static_cast<gsize> (tlv->len) == value.size () + 1);
      TESK_ASSERT (static_cast<gsize> (end - p) >= value.size () + 1);
      *p++ = tlv->bits_empty;
      if (!value.empty ()) {
        std::memcpy (p, value.data (), value.size ());
        // The unused low bits of the last byte are cleared: with bits_empty 3, 0xFF >> 5 is 0x07,
        // so the mask 0xF8 keeps the top five bits.
        if (tlv->bits_empty)
          p[value.size () - 1] &= static_cast<guchar> (~(0xFFu >> (8 - tlv->bits_empty)));
      }
      p += value.size ();
    } else if (tlv->prefix_with_zero_byte) {
      TESK_ASSERT (static_cast<gsize> (tlv->len) == value.size () + 1);
      TESK_ASSERT (static_cast<gsize> (end - p) >= value.size () + 1);
      *p++ = 0;
      if (!value.empty ())
        std::memcpy (p, value.data (), value.size ());
      p += value.size ();
    } else {
      TESK_ASSERT (static_cast<gsize> (tlv->len) == value.size ());
      TESK_ASSERT (static_cast<gsize> (end - p) >= value.size ());
      if (!value.empty ())
        std::memcpy (p, value.data (), value.size ());
      p += value.size ();
    }
  } else {
    // Children are written in list order; each must take exactly its off + len bytes.
    for (const Atlv *child = tlv->child; child != nullptr; child = child->next) {
      guchar *before = p;
      unparse_one (child, &p, end);
      TESK_ASSERT (p - before == child->off + child->len);
    }
  }

  TESK_ASSERT (p <= end);
  *at = p;
}

// Orders encodings byte by byte; when one is a prefix of the other the shorter sorts first, so 01
// 02 comes before 01 02 03.
int
compare_encodings (GBytes *a, GBytes *b)
{
  auto sa = bytes_span (a);
  auto sb = bytes_span (b);
  const gsize n = std::min (sa.size (), sb.size ());
  // memcmp runs only when both encodings have bytes to compare.
  if (n > 0) {
    int cmp = std::memcmp (sa.data (), sb.data (), n);
    if (cmp != 0)
      return cmp;
  }
  if (sa.size () == sb.size ())
    return 0;
  return sa.size () < sb.size () ? -1 : 1;
}

// Orders tlv's children by their own encodings. If any child fails to encode, a warning under the
// name atlv_sort_perform is logged and the order is left unchanged.
void
sort_children (Atlv *tlv, TeskAllocator allocator)
{
  struct Item {
    GBytes *encoded;
    Atlv *tlv;
  };
  std::vector<Item> items;
  bool failed = false;
  for (Atlv *child = tlv->child; child != nullptr; child = child->next) {
    GBytes *encoded = atlv_unparse_to_bytes (child, allocator);
    if (encoded == nullptr) {
      failed = true;
      break;
    }
    items.push_back ({ encoded, child });
  }

  if (failed) {
    g_return_if_fail_warning (nullptr, "atlv_sort_perform", "bytes != NULL");
  } else {
    // stable_sort keeps children with equal encodings in their present order.
    std::stable_sort (items.begin (), items.end (), [] (const Item &a, const Item &b) {
      return compare_encodings (a.encoded, b.encoded) < 0;
    });
    // link walks the next fields, relinking children in sorted order and ending the list with
    // null.
    Atlv **link = &tlv->child;
    for (auto &item : items) {
      *link = item.tlv;
      link = &item.tlv->next;
    }
    *link = nullptr;
  }

  // The encodings serve only as sort keys and are released in every case.
  for (auto &item : items)
    g_bytes_unref (item.encoded);
}

}  // namespace

// One counter per thread.
thread_local unsigned tesk::warnings_logged = 0;

// Logs a critical message with kAsn1xSourcePath and the caller's line and function, after
// note_warning.
void
tesk::log_not_reached (int line, const char *func)
{
  note_warning ();
  g_log (nullptr, G_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): should not be reached",
         kAsn1xSourcePath, line, func);
}

// Zeroed: pointers null, lengths and flags zero.
Atlv *
atlv_new (void)
{
  return g_new0 (Atlv, 1);
}

// Frees tlv and every later sibling in a loop, children recursively, dropping the value and
// decoded references. A null tlv does nothing.
void
atlv_free (Atlv *tlv)
{
  while (tlv != nullptr) {
    Atlv *next = tlv->next;
    atlv_free (tlv->child);
    if (tlv->value)
      g_bytes_unref (tlv->value);
    if (tlv->decoded)
      g_bytes_unref (tlv->decoded);
    g_free (tlv);
    tlv = next;
  }
}

// Deep copy of tlv, plus its later siblings when with_siblings is set; children are always copied
// with all their siblings. value and decoded are shared by taking new references.
Atlv *
atlv_dup (const Atlv *tlv, gboolean with_siblings)
{
  Atlv *first = nullptr;
  Atlv **link = &first;
  for (; tlv != nullptr; tlv = with_siblings ? tlv->next : nullptr) {
    Atlv *copy = atlv_new ();
    *copy = *tlv;
    copy->next = nullptr;
    if (copy->value)
      g_bytes_ref (copy->value);
    if (copy->decoded)
      g_bytes_ref (copy->decoded);
    copy->child = atlv_dup (tlv->child, TRUE);
    *link = copy;
    link = &copy->next;
  }
  return first;
}

// Reads an identifier. At least two bytes are needed since a length byte must follow. cls keeps
// the top three bits, class and constructed.
gboolean
atlv_parse_cls_tag (const guchar *at, const guchar *end, guchar *cls, gulong *tag, gint *off)
{
  if (end - at < 2)
    return FALSE;

  *cls = at[0] & 0xE0;

  if ((at[0] & 0x1F) != 0x1F) {
    *tag = at[0] & 0x1F;
    *off = 1;
    return TRUE;
  }

  // Long form: base-128 groups, most significant first.
  gint32 value = 0;
  const guchar *p = at + 1;
  for (;;) {
    if (p >= end)
      return FALSE;
    // The shift is done unsigned; a shifted value smaller than before means high bits were lost,
    // and the tag is refused.
    gint32 shifted = static_cast<gint32> (static_cast<guint32> (value) << 7);
    if (shifted < value)
      return FALSE;
    value = shifted | (*p & 0x7F);
    // A set high bit means another group follows: 1F 81 48 gives 1 * 128 + 0x48 = 200.
    if (!(*p++ & 0x80))
      break;
  }
  // The length must follow.
  if (p >= end)
    return FALSE;

  *tag = static_cast<gulong> (value);
  *off = static_cast<gint> (p - at);
  return TRUE;
}

// Returns the length, -1 for indefinite (0x80) or -2 when bytes run out or the value overflows.
// *off gets the field size, 0 on failure.
gint
atlv_parse_length (const guchar *at, const guchar *end, gint *off)
{
  *off = 0;
  if (at >= end)
    return -2;

  if (at[0] < 0x80) {
    *off = 1;
    return at[0];
  }
  if (at[0] == 0x80) {
    *off = 1;
    return -1;
  }

  // Long form: the low seven bits count the big-endian length bytes. Example: 82 01 2C gives 300
  // with *off 3.
  const gint k = at[0] & 0x7F;
  if (end - at - 1 < k)
    return -2;

  gint32 len = 0;
  for (gint i = 1; i <= k; i++) {
    len |= at[i];
    if (i < k) {
      // Same overflow rule as for tags: a result smaller than before refuses the length.
      gint32 shifted = static_cast<gint32> (static_cast<guint32> (len) << 8);
      if (shifted < len)
        return -2;
      len = shifted;
    }
  }
  *off = 1 + k;
  return len;
}

// Reads a full header; on success *off is its size and *len the content length or -1.
gboolean
atlv_parse_cls_tag_len (const guchar *at, const guchar *end, guchar *cls, gulong *tag, gint *off,
                        gint *len)
{
  gint cb, lb;
  if (!atlv_parse_cls_tag (at, end, cls, tag, &cb))
    return FALSE;
  *len = atlv_parse_length (at + cb, end, &lb);
  if (*len < -1)
    return FALSE;
  *off = cb + lb;
  // Definite content must end by end; the sum is taken in 64 bits so a large len cannot wrap gint.
  if (*len >= 0 && static_cast<std::int64_t> (*off) + *len > end - at)
    return FALSE;
  return TRUE;
}

// The caller has read the header at *at; the element may run to the end of data and is read at
// depth 0.
const gchar *
atlv_parse_der_tag (guchar cls, gulong tag, gint off, gint len, GBytes *data, const guchar **at,
                    Atlv *tlv)
{
  gsize n = 0;
  auto *base = static_cast<const guchar *> (g_bytes_get_data (data, &n));
  AtlvSink sink { data };
  return parse_der_tag (sink, tlv, cls, tag, off, len, base, at, base + n, 0);
}

// Reads all of data as one element into tlv; returns an error text or nullptr.
const gchar *
atlv_parse_der (GBytes *data, Atlv *tlv)
{
  gsize n = 0;
  auto *dat = static_cast<const guchar *> (g_bytes_get_data (data, &n));
  TESK_RETURN_VAL_IF_FAIL (dat != NULL, nullptr);
  AtlvSink sink { data };
  return parse_der_whole (sink, tlv, dat, n);
}

namespace {

// The array memory of the last read on this thread, for the next one.
thread_local std::vector<DerElem> spare_elems;

}  // namespace

// Takes over the spare array's memory.
DerElems::DerElems () : elems (std::move (spare_elems)) {}

// Gives the array back only when larger than the spare, so the biggest one stays in use; it is
// cleared first so no old records carry over.
DerElems::~DerElems ()
{
  if (elems.capacity () > spare_elems.capacity ()) {
    elems.clear ();
    spare_elems = std::move (elems);
  }
}

// Resets elems to this input with one root record at index 0, which parse_der_whole fills.
const gchar *
der_parse (GBytes *data, DerElems *elems)
{
  gsize n = 0;
  auto *dat = static_cast<const guchar *> (g_bytes_get_data (data, &n));
  elems->data = data;
  elems->base = dat;
  elems->elems.clear ();
  elems->elems.emplace_back ();
  if (dat == nullptr) {
    tesk::note_warning ();
    g_return_if_fail_warning (nullptr, "atlv_parse_der", "dat != NULL");
    return nullptr;
  }
  ElemSink sink { elems };
  return parse_der_whole (sink, 0u, dat, n);
}

// With data null only the header size is returned, which atlv_make_definite uses; otherwise the
// header is written and the same size returned.
gint
atlv_unparse_cls_tag_len (guchar *data, gsize n_data, guchar cls, gulong tag, gint len)
{
  const gint tag_bytes = length_of_tag (tag);
  const gint len_bytes = length_of_length (len);
  const gint total = tag_bytes + len_bytes;
  if (data == nullptr)
    return total;

  TESK_ASSERT (n_data >= static_cast<gsize> (total));
  guchar *p = data;
  if (tag < 31) {
    *p++ = static_cast<guchar> ((cls & 0xE0) | tag);
  } else {
    *p++ = static_cast<guchar> ((cls & 0xE0) | 0x1F);
    // Tag groups go most significant first, with the high bit set on every group but the last: 200
    // becomes 1F 81 48.
    for (gint i = tag_bytes - 2; i >= 0; i--) {
      guchar group = static_cast<guchar> ((tag >> (7 * i)) & 0x7F);
      *p++ = i > 0 ? (group | 0x80) : group;
    }
  }
  if (len < 128) {
    *p++ = static_cast<guchar> (len);
  } else {
    // Long form: count byte then big-endian bytes, so 300 becomes 82 01 2C.
    const gint n = len_bytes - 1;
    *p++ = static_cast<guchar> (0x80 | n);
    for (gint i = n - 1; i >= 0; i--)
      *p++ = static_cast<guchar> ((static_cast<guint32> (len) >> (8 * i)) & 0xFF);
  }
  return total;
}

// Writes only tlv and its subtree, not its siblings.
void
atlv_unparse_der (const Atlv *tlv, guchar **at, guchar *end)
{
  unparse_one (tlv, at, end);
}

// The size comes from off + len, so lengths must be definite; a zero total is refused.
GBytes *
atlv_unparse_to_bytes (const Atlv *tlv, TeskAllocator allocator)
{
  const gsize len = static_cast<gsize> (tlv->off) + static_cast<gsize> (tlv->len);
  TESK_RETURN_VAL_IF_FAIL (len != 0, nullptr);

  guchar *data = nullptr;
  GBytes *bytes = bytes_new_with_allocator (allocator, &data, len);
  TESK_RETURN_VAL_IF_FAIL (bytes != NULL, nullptr);

  guchar *at = data;
  unparse_one (tlv, &at, data + len);
  TESK_ASSERT (at == data + len);
  return bytes;
}

// Children are sorted before their parent, so each parent sorts by encodings of already sorted
// children. Later siblings are handled by the loop.
void
atlv_sort_perform (Atlv *tlv, TeskAllocator allocator)
{
  for (; tlv != nullptr; tlv = tlv->next) {
    atlv_sort_perform (tlv->child, allocator);
    if (tlv->sorted)
      sort_children (tlv, allocator);
  }
}

// Total bytes of the first element, header plus content; -1 for null data, a bad header, content
// past n_data or indefinite length.
glong
tesk_asn1x_element_length (const guchar *data, gsize n_data)
{
  guchar cls;
  gulong tag;
  gint off, len;
  if (data == nullptr)
    return -1;
  if (!atlv_parse_cls_tag_len (data, data + n_data, &cls, &tag, &off, &len))
    return -1;
  if (len < 0)
    return -1;
  return static_cast<glong> (off) + len;
}

// Returns a pointer to the content of the first element and its size in *n_content, or nullptr for
// a bad or indefinite header.
gconstpointer
tesk_asn1x_element_content (const guchar *data, gsize n_data, gsize *n_content)
{
  TESK_RETURN_VAL_IF_FAIL (data != NULL, nullptr);
  TESK_RETURN_VAL_IF_FAIL (n_content != NULL, nullptr);

  guchar cls;
  gulong tag;
  gint off, len;
  // The header check also refuses content that runs past n_data.
  if (!atlv_parse_cls_tag_len (data, data + n_data, &cls, &tag, &off, &len))
    return nullptr;
  if (len < 0)
    return nullptr;
  *n_content = static_cast<gsize> (len);
  return data + off;
}

// Recomputes len and off for tlv and its later siblings. Children go first, since a parent's len
// is the sum of their off + len: a child with a 3-byte value gets off 2, total 5, so its parent
// gets len 5 and off 2.
void
atlv_make_definite (Atlv *tlv)
{
  for (; tlv != nullptr; tlv = tlv->next) {
    gint len = 0;
    if (tlv->value) {
      len = static_cast<gint> (g_bytes_get_size (tlv->value));
      if (tlv->prefix_for_bit_string || tlv->prefix_with_zero_byte)
        len += 1;
    } else {
      atlv_make_definite (tlv->child);
      for (const Atlv *child = tlv->child; child != nullptr; child = child->next)
        len += child->off + child->len;
    }
    tlv->len = len;
    tlv->off = atlv_unparse_cls_tag_len (nullptr, 0, tlv->cls, tlv->tag, len);
  }
}
