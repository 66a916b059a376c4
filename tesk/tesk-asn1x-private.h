// Internal interface shared by the modules of the ASN.1 toolkit.
#pragma once

#include "tesk-asn1x.h"

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

// All toolkit messages use the default log domain.
#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN nullptr

namespace tesk {

// Source path named by the toolkit's "should not be reached" messages.
inline constexpr const char *kAsn1xSourcePath = "tesk/tesk-asn1x";

// Logs the critical "should not be reached" message for a place in the
// toolkit.
void log_not_reached (int line, const char *func);

// Counts the warnings and criticals the toolkit logged on this thread, so
// that work whose messages matter can tell whether any were logged.
extern thread_local unsigned warnings_logged;
inline void
note_warning ()
{
  warnings_logged++;
}

}  // namespace tesk

// Precondition checks in the style of g_return_val_if_fail(), naming the
// plain function name and the expression text exactly as written.
#define TESK_RETURN_VAL_IF_FAIL(expr, val)                                                         \
  do {                                                                                             \
    if (G_LIKELY (expr)) {                                                                         \
    } else {                                                                                       \
      tesk::note_warning ();                                                                       \
      g_return_if_fail_warning (nullptr, __func__, #expr);                                         \
      return (val);                                                                                \
    }                                                                                              \
  } while (0)

#define TESK_RETURN_IF_FAIL(expr)                                                                  \
  do {                                                                                             \
    if (G_LIKELY (expr)) {                                                                         \
    } else {                                                                                       \
      tesk::note_warning ();                                                                       \
      g_return_if_fail_warning (nullptr, __func__, #expr);                                         \
      return;                                                                                      \
    }                                                                                              \
  } while (0)

#define TESK_NOT_REACHED() tesk::log_not_reached (__LINE__, __func__)

#define TESK_ASSERT(expr)                                                                          \
  do {                                                                                             \
    if (G_LIKELY (expr)) {                                                                         \
    } else {                                                                                       \
      g_assertion_message_expr (nullptr, tesk::kAsn1xSourcePath, __LINE__, __func__, #expr);       \
    }                                                                                              \
  } while (0)

// ---------------------------------------------------------------------------
// Element layer

Atlv *atlv_new (void);
void atlv_free (Atlv *tlv);
Atlv *atlv_dup (const Atlv *tlv, gboolean with_siblings);
// g_autoptr (Atlv) frees an element together with its children and its
// following siblings, as atlv_free() does.
G_DEFINE_AUTOPTR_CLEANUP_FUNC (Atlv, atlv_free)

gboolean atlv_parse_cls_tag (const guchar *at, const guchar *end, guchar *cls, gulong *tag,
                             gint *off);
gint atlv_parse_length (const guchar *at, const guchar *end, gint *off);
gboolean atlv_parse_cls_tag_len (const guchar *at, const guchar *end, guchar *cls, gulong *tag,
                                 gint *off, gint *len);
const gchar *atlv_parse_der_tag (guchar cls, gulong tag, gint off, gint len, GBytes *data,
                                 const guchar **at, Atlv *tlv);
const gchar *atlv_parse_der (GBytes *data, Atlv *tlv);

gint atlv_unparse_cls_tag_len (guchar *data, gsize n_data, guchar cls, gulong tag, gint len);
void atlv_unparse_der (const Atlv *tlv, guchar **at, guchar *end);
GBytes *atlv_unparse_to_bytes (const Atlv *tlv, TeskAllocator allocator);
void atlv_sort_perform (Atlv *tlv, TeskAllocator allocator);

// Deepest nesting of constructed elements that the reader accepts.
inline constexpr int kAtlvMaxDepth = 256;

// The elements of one input, read into one array by the same rules as
// atlv_parse_der() but without an allocation per element: each element
// knows where it lies in the input, and content is never copied or
// wrapped. The decoder works on these; the input stays owned by the
// caller, and nodes that keep views of it take their own reference.
inline constexpr guint32 kNoDerElem = G_MAXUINT32;

struct DerElem {
  guchar cls = 0;
  gulong tag = 0;
  gint off = 0;
  gint len = 0;
  // Offsets in the input of the element's first byte and of the byte
  // after it (after the end-of-contents marker of an indefinite length).
  gsize start = 0;
  gsize end = 0;
  guint32 child = kNoDerElem;
  guint32 next = kNoDerElem;

  bool constructed () const { return (cls & ASN1_CLASS_STRUCTURED) != 0; }
  // Offset of the content, which runs for len bytes in a primitive element.
  gsize content () const { return start + static_cast<gsize> (off); }
};

struct DerElems {
  GBytes *data = nullptr;
  const guchar *base = nullptr;
  std::vector<DerElem> elems;

  // The array's memory is handed from one read on a thread to the next.
  DerElems ();
  DerElems (const DerElems &) = delete;
  DerElems &operator= (const DerElems &) = delete;
  ~DerElems ();

  const DerElem &operator[] (guint32 i) const { return elems[i]; }
  DerElem &operator[] (guint32 i) { return elems[i]; }
  std::span<const guchar> content (const DerElem &e) const
  {
    return { base + e.content (), static_cast<gsize> (e.len) };
  }
};

// Reads a whole input that must hold one element into elems (its first
// element is the top one); the failure texts are those of atlv_parse_der().
// An input without data is a precondition failure that leaves one all-zero
// element, as atlv_parse_der() leaves its record.
const gchar *der_parse (GBytes *data, DerElems *elems);

// ---------------------------------------------------------------------------
// Nodes

// The option records folded into a node. Preparation fills them; the
// copies of a prepared tree share them, and a change after copying
// gives the changed node a list of its own.
class AnodeOpts {
 public:
  using List = std::vector<const TeskAsn1xDef *>;

  List::const_iterator begin () const { return list_ ? list_->begin () : empty ().begin (); }
  List::const_iterator end () const { return list_ ? list_->end () : empty ().end (); }
  std::size_t size () const { return list_ ? list_->size () : 0; }
  const TeskAsn1xDef *operator[] (std::size_t i) const { return (*list_)[i]; }

  void push_back (const TeskAsn1xDef *def) { own ().push_back (def); }
  void append (const AnodeOpts &more)
  {
    if (more.begin () == more.end ())
      return;
    const List copy (more.begin (), more.end ());
    own ().insert (own ().end (), copy.begin (), copy.end ());
  }

 private:
  static const List &empty ()
  {
    static const List none;
    return none;
  }
  List &own ()
  {
    if (!list_)
      list_ = std::make_shared<List> ();
    else if (list_.use_count () > 1)
      list_ = std::make_shared<List> (*list_);
    return *list_;
  }

  std::shared_ptr<List> list_;
};

// The content bytes of a node: either a buffer of its own (set through
// the accessors) or a view of the input it was decoded from, which is
// made into a buffer of its own only when somebody asks for one.
class AnodeValue {
 public:
  AnodeValue () = default;
  AnodeValue (const AnodeValue &) = delete;
  AnodeValue &operator= (const AnodeValue &) = delete;
  ~AnodeValue () { clear (); }

  bool has () const { return bytes_ != nullptr || src_ != nullptr; }
  std::span<const guchar> span () const;
  // The value as a buffer (borrowed; NULL without value).
  GBytes *bytes () const;
  operator GBytes * () const { return bytes (); }

  // Takes over the reference.
  void take (GBytes *bytes);
  // Views len bytes at off of src (which gets a reference of its own).
  void view (GBytes *src, const guchar *base, gsize off, gsize len);
  void clear ();

 private:
  mutable GBytes *bytes_ = nullptr;
  GBytes *src_ = nullptr;
  const guchar *data_ = nullptr;
  gsize off_ = 0;
  gsize len_ = 0;
};

// The element a node was decoded from: either an element record of its
// own (built by the ANY setters, or read on demand) or the place in the
// input the node was decoded from.
class AnodeElement {
 public:
  AnodeElement () = default;
  AnodeElement (const AnodeElement &) = delete;
  AnodeElement &operator= (const AnodeElement &) = delete;
  ~AnodeElement () { clear (); }

  bool has () const { return tlv_ != nullptr || src_ != nullptr; }
  // The element record (borrowed), read from the input on first use.
  const Atlv *atlv () const;
  // The complete encoding of a located element as a new reference, or
  // NULL when the element is not located in an input.
  GBytes *encoding () const;
  // The input (borrowed) and the element's place in it, when located.
  GBytes *source () const { return src_; }
  gsize start () const { return start_; }
  gsize end () const { return end_; }

  // Takes over the record.
  void take (Atlv *tlv);
  // Locates the element at [start, end) of src (which gets a reference).
  void locate (GBytes *src, gsize start, gsize end);
  void clear ();

 private:
  mutable Atlv *tlv_ = nullptr;
  GBytes *src_ = nullptr;
  gsize start_ = 0;
  gsize end_ = 0;
};

// The last failure recorded on a node: a label and a message, both texts
// that live as long as the program (definition names and the toolkit's
// own messages), joined into "label: message" only when read.
class AnodeFailure {
 public:
  AnodeFailure () = default;
  AnodeFailure (const AnodeFailure &) = delete;
  AnodeFailure &operator= (const AnodeFailure &) = delete;
  ~AnodeFailure () { clear (); }

  bool has () const { return message_ != nullptr; }
  // The text (borrowed; NULL without failure).
  const gchar *text () const;
  operator const gchar * () const { return text (); }

  // A NULL label stores the message as it is.
  void set (const gchar *label, const gchar *message);
  void clear ();

 private:
  const gchar *label_ = nullptr;
  const gchar *message_ = nullptr;
  mutable gchar *text_ = nullptr;
};

class AnodeArena;

struct Anode {
  // Where the node lives: the block of its tree, or its own allocation.
  AnodeArena *arena = nullptr;
  const TeskAsn1xDef *def = nullptr;
  const TeskAsn1xDef *join = nullptr;
  AnodeOpts opts;
  AnodeValue value;
  AnodeElement parsed;
  AnodeFailure failure;
  guint chosen : 1 = 0;
  guint bits_empty : 3 = 0;
  guint guarantee_unsigned : 1 = 0;

  Anode () = default;
  Anode (const Anode &) = delete;
  Anode &operator= (const Anode &) = delete;
};

// The nodes of one tree, allocated together in a few small blocks and
// freed in one go. Nodes removed before that leave their place to the next
// ones appended.
class AnodeArena {
 public:
  // A new arena for about n nodes, and its first node as the root.
  static GNode *create_root (gsize n);
  AnodeArena (const AnodeArena &) = delete;
  AnodeArena &operator= (const AnodeArena &) = delete;

  GNode *root () const { return root_; }
  // A new unlinked node with an empty Anode.
  GNode *node ();
  // Takes back the place of a node whose Anode has been destroyed.
  void recycle (GNode *node);
  // Frees every block; every Anode must have been destroyed.
  void free ();

 private:
  struct Slot;
  AnodeArena () = default;
  ~AnodeArena () = default;

  GNode *root_ = nullptr;
  Slot *next_ = nullptr;
  Slot *end_ = nullptr;
  std::vector<Slot *> recycled_;
  // The last of the further blocks; each begins with the one before it.
  void *blocks_ = nullptr;
};

inline Anode *
anode_of (GNode *node)
{
  return static_cast<Anode *> (node->data);
}

// Definition records and their tree structure. The type code and flags of
// records and nodes are asked for at every step of a decode, so they are
// inline.
inline int
adef_type (const TeskAsn1xDef *def)
{
  return static_cast<int> (def->type & 0xFF);
}

inline int
adef_flags (const TeskAsn1xDef *def)
{
  return static_cast<int> (def->type & ~0xFFu);
}

const TeskAsn1xDef *adef_first_child (const TeskAsn1xDef *def);
const TeskAsn1xDef *adef_next_sibling (const TeskAsn1xDef *def);

// The all-empty record that ends a table.
inline bool
adef_is_terminator (const TeskAsn1xDef *def)
{
  return def->name == nullptr && def->type == 0 && def->value == nullptr;
}

// The steps of adef_first_child() and adef_next_sibling() for a record
// that is not the terminator. Where a step would reach the terminator,
// it gives what problem () gives for the failed check's text: the checked
// functions log it, a quiet walk only takes note.
template <typename Problem>
const TeskAsn1xDef *
adef_step_to_child (const TeskAsn1xDef *def, Problem problem)
{
  if (!(def->type & FLAG_DOWN))
    return nullptr;
  const TeskAsn1xDef *child = def + 1;
  return adef_is_terminator (child) ? problem ("!adef_is_terminator (child)") : child;
}

template <typename Problem>
const TeskAsn1xDef *
adef_step_to_sibling (const TeskAsn1xDef *def, Problem problem)
{
  if (!(def->type & FLAG_RIGHT))
    return nullptr;
  // The sibling follows this record's whole subtree.
  if (def->type & FLAG_DOWN) {
    int depth = 1;
    do {
      def++;
      if (adef_is_terminator (def))
        return problem ("!adef_is_terminator (def)");
      if (def->type & FLAG_DOWN)
        depth++;
      if (!(def->type & FLAG_RIGHT))
        depth--;
    } while (depth > 0);
  }
  const TeskAsn1xDef *next = def + 1;
  return adef_is_terminator (next) ? problem ("!adef_is_terminator (next)") : next;
}

// The first top-level definition of the table with the name (and, unless
// type is 0, the type code), or NULL.
const TeskAsn1xDef *adefs_lookup_name (const TeskAsn1xDef *defs, const gchar *name, int type);
// The definition that follows the OID value whose arcs give the dotted
// text, or NULL.
const TeskAsn1xDef *adefs_lookup_oid (const TeskAsn1xDef *defs, const gchar *oid);

// Reads a decimal number as strtoul (text, &end, 10) does, and gives the
// end. Plain digits, which is what the tables hold and what every decode
// reads again and again, are read directly.
inline const gchar *
read_decimal (const gchar *text, gulong *value)
{
  // Nineteen digits always fit.
  gulong number = 0;
  int i = 0;
  for (; i < 19 && g_ascii_isdigit (text[i]); i++)
    number = number * 10 + static_cast<gulong> (text[i] - '0');
  if (i > 0 && text[i] == '\0') {
    *value = number;
    return text + i;
  }
  gchar *end = nullptr;
  *value = std::strtoul (text, &end, 10);
  return end;
}

inline int
anode_def_type (GNode *node)
{
  const Anode *an = anode_of (node);
  return adef_type (an->join ? an->join : an->def);
}

inline int
anode_def_flags (GNode *node)
{
  const Anode *an = anode_of (node);
  int flags = adef_flags (an->def);
  if (an->join)
    flags |= adef_flags (an->join);
  return flags;
}

const gchar *anode_def_name (GNode *node);
gboolean anode_def_type_is_real (GNode *node);
gulong anode_def_value_as_ulong (const TeskAsn1xDef *def);
const TeskAsn1xDef *anode_opt_lookup (GNode *node, int type, const gchar *name);

// The no-tag value: matches any element.
inline constexpr gulong kNoTag = G_MAXULONG;
gulong anode_calc_tag_for_flags (GNode *node, int flags);
gulong anode_calc_tag (GNode *node);
gboolean anode_calc_explicit_for_flags (GNode *node, int flags, guchar *cls_type);
gboolean anode_calc_explicit (GNode *node, guchar *cls_type);

// Asks once per decode, at the first failure it records, whether debug
// messages are shown, instead of at every failure: a decode tries and
// drops many alternatives, and the question reads the environment. Scopes
// nest; outside any, every failure asks.
class FailureDebugScope {
 public:
  FailureDebugScope ();
  FailureDebugScope (const FailureDebugScope &) = delete;
  FailureDebugScope &operator= (const FailureDebugScope &) = delete;
  ~FailureDebugScope ();

 private:
  int outer_;
};

// Records "label: message" on the node; always gives false. The message
// must be a text that lives as long as the program.
gboolean anode_failure (GNode *node, const gchar *failure);
// Stores a text as it is (no label), as for failures of the element reader.
void anode_failure_raw (GNode *node, const gchar *failure);

void anode_clr_value (GNode *node);
// Takes over the reference to value; drops parsed.
void anode_take_value (GNode *node, GBytes *value);
// Replaces parsed (taking tlv) and keeps value.
void anode_take_parsed (GNode *node, Atlv *tlv);
// The first of child and the siblings after it that holds anything: the
// elements of a SEQUENCE OF or SET OF are the present children, in order.
GNode *anode_next_present (GNode *child);
// Appends a new element to the SEQUENCE OF or SET OF `list` right after
// `last`, its last child, which the caller knows: finding it again would walk
// the whole list for every element.
GNode *anode_append_after (GNode *list, GNode *last);

// The character string types, GeneralString to VisibleString; OCTET STRING
// is not one of them.
gboolean anode_is_character_string_type (int type);
// The types whose value is the content of a primitive element as it is:
// INTEGER, BOOLEAN, OCTET STRING, OBJECT IDENTIFIER, NULL, ENUMERATED, the
// character strings and the times (not BIT STRING, whose content starts
// with the count of empty bits).
gboolean anode_is_content_type (int type);
// The types that may also come in constructed form, in pieces: OCTET
// STRING, ANY and the character strings.
gboolean anode_is_piecewise_type (int type);
gboolean anode_is_time_type (int type);

// Decoding and validation internals. Decodes the node and its following
// siblings from the element at index first and its following siblings.
gboolean anode_decode_anything (GNode *node, const DerElems &elems, guint32 first);
gboolean anode_validate_anything (GNode *node, gint options);

// Decodes the element at [start, end) of src into `into`, a clean tree of a
// character string type or of a CHOICE of untagged character strings, and
// validates it, with the outcome tesk_asn1x_get_any_into() has for it: but
// only where the element is a primitive universal string that one
// alternative takes by its tag, and only if the tree is then valid. Gives
// the node that holds the string (borrowed; its value a view of src), or
// NULL, with `into` as clean as before, for anything else: the caller then
// decodes the long way, which also tells why the element does not fit.
GNode *anode_decode_string_element (GNode *into, GBytes *src, gsize start, gsize end);
// Makes a tree that anode_decode_string_element() filled clean again.
void anode_forget_string (GNode *into, GNode *holder);

// Value reading internals.
gboolean anode_read_integer_ulong (std::span<const guchar> data, gulong *value);
GBytes *anode_write_integer_ulong (gulong value);
// Checks the encoding and, unless oid is NULL, gives the dotted text.
gboolean anode_read_object_id (GNode *node, std::span<const guchar> data, gchar **oid);
gboolean anode_write_object_id (const gchar *oid, std::vector<guchar> *out);
gboolean anode_read_time (GNode *node, std::span<const guchar> data, struct tm *when, gint *offset);
GBytes *anode_default_integer (GNode *node);
gboolean anode_default_boolean (GNode *node, gboolean *value);

// Building element trees for writing.
Atlv *anode_build_anything (GNode *node, gboolean want);

// Time parsing.
gboolean parse_utc_time (const gchar *time, gsize n_time, struct tm *when, gint *offset);
gboolean parse_general_time (const gchar *time, gsize n_time, struct tm *when, gint *offset);
int two_to_four_digit_year (int year);
// The same against a given current UTC year.
int two_to_four_digit_year_at (int year, int current_year);

// A new tree as tesk_asn1x_create() makes it (without its precondition
// checks), and whether it is known to hold nothing yet, so that decoding
// into it need not clear it first.
GNode *anode_create_clean (const TeskAsn1xDef *defs, const gchar *type, bool *clean);

// A one-node tree for a lone definition record.
GNode *_tesk_asn1x_create_from_def (const TeskAsn1xDef *def);

// Rewrites the headers of a copied element tree in minimal definite form.
void atlv_make_definite (Atlv *tlv);

// Views of buffers.
inline std::span<const guchar>
bytes_span (GBytes *bytes)
{
  gsize n = 0;
  auto *p = static_cast<const guchar *> (g_bytes_get_data (bytes, &n));
  return { p, n };
}
