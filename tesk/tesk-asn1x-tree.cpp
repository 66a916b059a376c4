// Definition tables and node trees: table navigation, tree creation and
// preparation, the tag rules, path lookup and the tree life cycle.

#include "tesk-asn1x-private.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// A new node with an empty Anode, in the arena or on its own.
GNode *
anode_new_in (AnodeArena *arena)
{
  // An arena node's Anode lives in its slot and knows its arena; any other Anode is allocated
  // alone and owned through the node's data until anode_free_in_order deletes it.
  if (arena != nullptr)
    return arena->node ();
  return g_node_new (std::make_unique<Anode> ().release ());
}

// Always a node of its own outside any arena, holding only def.
GNode *
anode_new (const TeskAsn1xDef *def)
{
  GNode *node = anode_new_in (nullptr);
  anode_of (node)->def = def;
  return node;
}

// Frees the node data of a subtree in order: the first child's subtree,
// the node, then the other children's subtrees. Places in an arena are
// given back unless the whole arena goes.
void
anode_free_in_order (GNode *node, bool whole_arena)
{
  // The GNode links stay readable throughout, since only node data is freed here and recycled
  // places are not handed out again until the walk is over.
  GNode *child = node->children;
  if (child != nullptr) {
    anode_free_in_order (child, whole_arena);
    child = child->next;
  }
  Anode *an = anode_of (node);
  AnodeArena *arena = an->arena;
  // data is cleared before the Anode goes, so the node never points at a destroyed Anode.
  node->data = nullptr;
  if (arena == nullptr) {
    // The unique_ptr deletes the separately allocated Anode when this block ends; an arena Anode
    // is only destroyed in place, because its storage belongs to the slot.
    std::unique_ptr<Anode> owned (an);
  } else {
    std::destroy_at (an);
  }
  for (; child != nullptr; child = child->next)
    anode_free_in_order (child, whole_arena);
  // Recycled places are handed out again by later AnodeArena::node calls on the same arena.
  if (arena != nullptr && !whole_arena)
    arena->recycle (node);
}

void
anode_destroy (GNode *node)
{
  // Unlinking first keeps the parent's child list free of the nodes being freed.
  if (!G_NODE_IS_ROOT (node))
    g_node_unlink (node);
  AnodeArena *arena = anode_of (node)->arena;
  // Destroying the arena's root frees the whole arena at once, so no place is recycled; destroying
  // any other arena subtree recycles its places and keeps the arena.
  const bool whole_arena = arena != nullptr && arena->root () == node;
  anode_free_in_order (node, whole_arena);
  // g_node_destroy frees the GNode structures of the subtree, whose data is already gone.
  if (arena == nullptr)
    g_node_destroy (node);
  else if (whole_arena)
    arena->free ();
}

// Makes copy a fresh copy of a template subtree, its children allocated
// like copy itself: same definitions and options, no content. Lists keep
// only their own template, since further elements would be copied without
// content anyway; so a prepared tree, whose lists hold nothing else, is
// copied whole.
void
anode_copy_template_into (GNode *node, GNode *copy)
{
  // def, join and opts are copied as they stand; the copy's other fields stay as anode_new_in made
  // them.
  const Anode *from = anode_of (node);
  Anode *an = anode_of (copy);
  an->def = from->def;
  an->join = from->join;
  an->opts = from->opts;

  const int type = anode_def_type (node);
  const bool list = type == TESK_ASN1X_SEQUENCE_OF || type == TESK_ASN1X_SET_OF;
  // The copy is new, so each child goes after the one before it.
  GNode *last = nullptr;
  // For a list the step sets child to nullptr, so only the first child, the list's template
  // element, is copied.
  for (GNode *child = node->children; child != nullptr; child = list ? nullptr : child->next) {
    // Children go into copy's arena, or are allocated alone when copy has none.
    GNode *child_copy = anode_new_in (an->arena);
    anode_copy_template_into (child, child_copy);
    // The links are set by hand, keeping last, so each child is linked at once rather than by
    // walking the list.
    child_copy->parent = copy;
    child_copy->prev = last;
    if (last != nullptr)
      last->next = child_copy;
    else
      copy->children = child_copy;
    last = child_copy;
  }
}

GNode *
anode_copy_template (GNode *node, AnodeArena *arena)
{
  GNode *copy = anode_new_in (arena);
  anode_copy_template_into (node, copy);
  return copy;
}

// Builds one node per record of the definition's subtree.
GNode *
build_nodes (const TeskAsn1xDef *def)
{
  // Every node is allocated on its own, outside any arena, and keeps its record as def;
  // identifiers and options are left for traverse_and_prepare.
  GNode *node = anode_new (def);
  for (const TeskAsn1xDef *child = adef_first_child (def); child != nullptr;
       child = adef_next_sibling (child))
    g_node_append (node, build_nodes (child));
  return node;
}

// True for digits separated by single dots, starting and ending with a digit: "1.2.840" passes,
// while "1..2", ".1", "1." and "" fail.
bool
is_oid_text (const gchar *text)
{
  bool digit_before = false;
  for (const gchar *p = text; *p; p++) {
    if (g_ascii_isdigit (*p)) {
      digit_before = true;
    } else if (*p == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

// Declared ahead because traverse_and_prepare creates referenced types through it, while it
// prepares types through traverse_and_prepare.
GNode *create_by_name (const TeskAsn1xDef *defs, const gchar *type, bool in_arena,
                       bool *clean = nullptr);

// Both nodes must carry an explicit tag, else the check logs and they compare equal; tags 3 and 1
// give 1, so the second sorts first.
int
compare_nodes_by_tag (GNode *na, GNode *nb)
{
  TESK_RETURN_VAL_IF_FAIL (anode_def_flags (na) & FLAG_TAG, 0);
  TESK_RETURN_VAL_IF_FAIL (anode_def_flags (nb) & FLAG_TAG, 0);
  const gulong taga = anode_calc_tag (na);
  TESK_RETURN_VAL_IF_FAIL (taga != G_MAXULONG, 0);
  const gulong tagb = anode_calc_tag (nb);
  TESK_RETURN_VAL_IF_FAIL (tagb != G_MAXULONG, 0);
  if (taga == tagb)
    return 0;
  return taga < tagb ? -1 : 1;
}

void
sort_set_children (GNode *node)
{
  // Collected first, stable-sorted by tag, then all unlinked and appended again in the new order:
  // children tagged 2, 0, 1 end as 0, 1, 2, and children with equal tags keep their order.
  std::vector<GNode *> children;
  for (GNode *child = node->children; child != nullptr; child = child->next)
    children.push_back (child);
  std::stable_sort (children.begin (), children.end (),
                    [] (GNode *a, GNode *b) { return compare_nodes_by_tag (a, b) < 0; });
  for (GNode *child : children)
    g_node_unlink (child);
  for (GNode *child : children)
    g_node_append (node, child);
}

// Resolves identifiers and folds options into the node they qualify.
bool
traverse_and_prepare (GNode *node, const TeskAsn1xDef *defs)
{
  // Children are prepared before their parent, so the options they hold are already folded into
  // them; the first failure stops the whole preparation.
  for (GNode *child = node->children; child != nullptr;) {
    GNode *next = child->next;
    if (!traverse_and_prepare (child, defs))
      return false;
    child = next;
  }

  Anode *an = anode_of (node);
  GNode *join = nullptr;
  bool ok = true;

  // Follow chains of identifiers to the definition they finally name.
  for (;;) {
    // Each pass replaces join with a tree of the definition the identifier names, and the loop
    // ends at the first definition that is not an identifier, so a chain of names ends at the type
    // it finally means.
    const TeskAsn1xDef *def = an->join ? an->join : an->def;
    if (adef_type (def) != TESK_ASN1X_IDENTIFIER)
      break;
    const gchar *identifier = def->value;
    if (!identifier) {
      tesk::note_warning ();
      g_return_if_fail_warning (nullptr, "traverse_and_prepare", "identifier");
      ok = false;
      break;
    }
    // Only the last tree of a chain is kept; the earlier ones are destroyed.
    if (join)
      anode_destroy (join);
    // The referenced tree gives its nodes to this one, so it is made of
    // nodes of their own.
    join = create_by_name (defs, identifier, false);
    if (!join) {
      tesk::note_warning ();
      g_return_if_fail_warning (nullptr, "traverse_and_prepare", "join");
      ok = false;
      break;
    }
    // def stays the node's own record, while join records the definition reached.
    an->join = anode_of (join)->def;
  }

  if (ok && join) {
    // The referenced type's nodes, already prepared in their own tree, move under this node after
    // its own children.
    while (GNode *child = join->children) {
      g_node_unlink (child);
      g_node_append (node, child);
    }
  }

  // A SIZE record whose name starts with a letter and is not MAX names an INTEGER definition,
  // which is then kept among the node's options.
  if (ok && anode_def_type (node) == TESK_ASN1X_SIZE) {
    const gchar *max = an->def->name;
    if (max && std::strcmp (max, "MAX") != 0 && g_ascii_isalpha (max[0])) {
      const TeskAsn1xDef *def = adefs_lookup_name (defs, max, TESK_ASN1X_INTEGER);
      if (!def) {
        tesk::note_warning ();
        g_return_if_fail_warning (nullptr, "traverse_and_prepare", "def");
        ok = false;
      } else {
        an->opts.push_back (def);
      }
    }
  }

  // A real node keeps only real children: each other child, such as a TAG or DEFAULT record, gives
  // its record and its own options to opts and is destroyed. These options then come before those
  // of a referenced type added below, and anode_opt_lookup, which takes the first match, finds
  // them first.
  if (ok && anode_def_type_is_real (node)) {
    for (GNode *child = node->children; child != nullptr;) {
      GNode *next = child->next;
      if (!anode_def_type_is_real (child)) {
        Anode *can = anode_of (child);
        an->opts.push_back (can->def);
        an->opts.append (can->opts);
        anode_destroy (child);
      }
      child = next;
    }
  }

  // join's options follow the node's own. join is destroyed whether or not preparation succeeded;
  // on success its children have already moved out.
  if (join) {
    if (ok) {
      Anode *jan = anode_of (join);
      an->opts.append (jan->opts);
    }
    anode_destroy (join);
  }

  // Sorting needs the tags, which exist only once the TAG records have been folded into opts
  // above.
  if (ok && anode_def_type (node) == TESK_ASN1X_SET)
    sort_set_children (node);

  // On failure the node is left partly prepared, and create_for_def hands it out without caching
  // it.
  return ok;
}

// Each type is prepared once per thread; trees are copies of it. The
// tables are constant, so a prepared type never changes.
class PreparedTypes {
 public:
  // root is owned by the cache and destroyed with it; n_nodes sizes the arena of each copy.
  struct Type {
    GNode *root;
    gsize n_nodes;
    // Whether clearing a copy finds it as it is: every list keeps a
    // template element to copy, else clearing complains.
    bool clears_quietly;
  };

  PreparedTypes () = default;
  PreparedTypes (const PreparedTypes &) = delete;
  PreparedTypes &operator= (const PreparedTypes &) = delete;
  // Runs at thread exit for the thread_local instance and frees every prepared tree of that
  // thread.
  ~PreparedTypes ()
  {
    for (auto &entry : types_)
      anode_destroy (entry.second.root);
  }

  const Type *lookup (const TeskAsn1xDef *def) const
  {
    auto found = types_.find (def);
    return found == types_.end () ? nullptr : &found->second;
  }
  // Takes ownership of prepared; n_nodes counts every node, leaves included.
  const Type *insert (const TeskAsn1xDef *def, GNode *prepared)
  {
    const Type type { prepared, g_node_n_nodes (prepared, G_TRAVERSE_ALL),
                      lists_have_templates (prepared) };
    return &types_.emplace (def, type).first->second;
  }

 private:
  // False when any SEQUENCE OF or SET OF in the tree has no child to serve as its template.
  static bool lists_have_templates (GNode *node)
  {
    const int type = anode_def_type (node);
    if ((type == TESK_ASN1X_SEQUENCE_OF || type == TESK_ASN1X_SET_OF) && node->children == nullptr)
      return false;
    for (GNode *child = node->children; child != nullptr; child = child->next) {
      if (!lists_have_templates (child))
        return false;
    }
    return true;
  }

  std::unordered_map<const TeskAsn1xDef *, Type> types_;
};

// Each thread prepares and keeps its own types, so no lock is taken.
thread_local PreparedTypes prepared_types;

// A tree of the definition's type: a copy of the prepared type, in an
// arena of its own or node by node. Such a copy holds nothing yet, which
// clean tells; a tree prepared afresh may not be clean.
GNode *
create_for_def (const TeskAsn1xDef *defs, const TeskAsn1xDef *def, bool in_arena, bool *clean)
{
  // A cached type is copied; otherwise the type is built and prepared here, and it is cached only
  // if that went quietly.
  const PreparedTypes::Type *prepared = prepared_types.lookup (def);
  if (prepared == nullptr) {
    // A type whose preparation logged anything is prepared afresh each
    // time, so that every creation logs the same.
    const unsigned warnings = tesk::warnings_logged;
    GNode *root = build_nodes (def);
    if (!traverse_and_prepare (root, defs) || warnings != tesk::warnings_logged) {
      *clean = false;
      return root;
    }
    // Once cached, the prepared root is never handed out; every caller gets a copy.
    prepared = prepared_types.insert (def, root);
  }

  *clean = prepared->clears_quietly;

  if (!in_arena)
    return anode_copy_template (prepared->root, nullptr);
  // The prepared nodes and about as many list elements as a decode usually
  // appends; a small tree then takes no more than it needs.
  GNode *root = AnodeArena::create_root (prepared->n_nodes + prepared->n_nodes / 2);
  anode_copy_template_into (prepared->root, root);
  return root;
}

GNode *
create_by_name (const TeskAsn1xDef *defs, const gchar *type, bool in_arena, bool *clean)
{
  // Text of digits and dots is resolved as an OID value; any other text is resolved as a top-level
  // name of any type.
  const TeskAsn1xDef *def =
      is_oid_text (type) ? adefs_lookup_oid (defs, type) : adefs_lookup_name (defs, type, 0);
  // A record without a name or a type is not a type that can be built.
  if (def == nullptr || def->name == nullptr || def->type == 0)
    return nullptr;
  bool ignored;
  return create_for_def (defs, def, in_arena, clean ? clean : &ignored);
}

// Each word ends in a space so that dump_words can join them; an unknown type gives nullptr and is
// shown by its number.
const char *
type_dump_word (int type)
{
  switch (type) {
    case TESK_ASN1X_CONSTANT: return "CONSTANT ";
    case TESK_ASN1X_IDENTIFIER: return "IDENTIFIER ";
    case TESK_ASN1X_INTEGER: return "INTEGER ";
    case TESK_ASN1X_BOOLEAN: return "BOOLEAN ";
    case TESK_ASN1X_SEQUENCE: return "SEQUENCE ";
    case TESK_ASN1X_BIT_STRING: return "BIT_STRING ";
    case TESK_ASN1X_OCTET_STRING: return "OCTET_STRING ";
    case TESK_ASN1X_TAG: return "TAG ";
    case TESK_ASN1X_DEFAULT: return "DEFAULT ";
    case TESK_ASN1X_SIZE: return "SIZE ";
    case TESK_ASN1X_SEQUENCE_OF: return "SEQUENCE_OF ";
    case TESK_ASN1X_OBJECT_ID: return "OBJECT_ID ";
    case TESK_ASN1X_ANY: return "ANY ";
    case TESK_ASN1X_SET: return "SET ";
    case TESK_ASN1X_SET_OF: return "SET_OF ";
    case TESK_ASN1X_DEFINITIONS: return "DEFINITIONS ";
    case TESK_ASN1X_TIME: return "TIME ";
    case TESK_ASN1X_CHOICE: return "CHOICE ";
    case TESK_ASN1X_IMPORTS: return "IMPORTS ";
    case TESK_ASN1X_NULL: return "NULL ";
    case TESK_ASN1X_ENUMERATED: return "ENUMERATED ";
    case TESK_ASN1X_GENERAL_STRING: return "GENERAL_STRING ";
    case TESK_ASN1X_NUMERIC_STRING: return "NUMERIC_STRING ";
    case TESK_ASN1X_IA5_STRING: return "IA5_STRING ";
    case TESK_ASN1X_TELETEX_STRING: return "TELETEX_STRING ";
    case TESK_ASN1X_PRINTABLE_STRING: return "PRINTABLE_STRING ";
    case TESK_ASN1X_UNIVERSAL_STRING: return "UNIVERSAL_STRING ";
    case TESK_ASN1X_BMP_STRING: return "BMP_STRING ";
    case TESK_ASN1X_UTF8_STRING: return "UTF8_STRING ";
    case TESK_ASN1X_VISIBLE_STRING: return "VISIBLE_STRING ";
    case TESK_ASN1X_UTC_TIME: return "UTC_TIME ";
    case TESK_ASN1X_GENERALIZED_TIME: return "GENERALIZED_TIME ";
    default: return nullptr;
  }
}

struct FlagWord {
  int flag;
  const char *word;
};

// The order of this table is the order in which the flags are printed.
constexpr FlagWord kFlagWords[] = {
  { FLAG_UNIVERSAL, "UNIVERSAL " },
  { FLAG_PRIVATE, "PRIVATE " },
  { FLAG_APPLICATION, "APPLICATION " },
  { FLAG_EXPLICIT, "EXPLICIT " },
  { FLAG_IMPLICIT, "IMPLICIT " },
  { FLAG_TAG, "TAG " },
  { FLAG_OPTION, "OPTION " },
  { FLAG_DEFAULT, "DEFAULT " },
  { FLAG_TRUE, "TRUE " },
  { FLAG_FALSE, "FALSE " },
  { FLAG_LIST, "LIST " },
  { FLAG_MIN_MAX, "MIN_MAX " },
  { FLAG_1_PARAM, "1_PARAM " },
  { FLAG_SIZE, "SIZE " },
  { FLAG_DEFINED_BY, "DEFINED_BY " },
  { FLAG_GENERALIZED, "GENERALIZED " },
  { FLAG_UTC, "UTC " },
  { FLAG_IMPORTS, "IMPORTS " },
  { FLAG_NOT_USED, "NOT_USED " },
  { FLAG_SET, "SET " },
  { FLAG_ASSIGN, "ASSIGN " },
};

// Joins the type word and the words of the set flags, drops the last space and lowers the case: a
// SEQUENCE with FLAG_TAG and FLAG_OPTION gives "sequence tag option", and an unknown type 99 with
// no flags gives "99".
std::string
dump_words (int type, int flags)
{
  std::string words;
  if (const char *word = type_dump_word (type))
    words = word;
  else
    words = std::to_string (type) + " ";
  for (const auto &fw : kFlagWords) {
    if (flags & fw.flag)
      words += fw.word;
  }
  if (!words.empty () && words.back () == ' ')
    words.pop_back ();
  for (auto &c : words)
    c = g_ascii_tolower (c);
  return words;
}

const char *
text_or_null (const gchar *text)
{
  return text ? text : "(null)";
}

// Prints the node indented four spaces per level below the top node, with its name, value and
// words, marked " *" when it holds a value or " ." when it holds only a parsed record, then one
// line for each option. Returning FALSE lets g_node_traverse go on.
gboolean
dump_func (GNode *node, gpointer data)
{
  auto *top = static_cast<GNode *> (data);
  const int depth = g_node_depth (node) - g_node_depth (top);
  const std::string indent (4 * depth, ' ');
  Anode *an = anode_of (node);

  const char *marker = an->value.has () ? " *" : an->parsed.has () ? " ." : "";
  std::string words = dump_words (anode_def_type (node), anode_def_flags (node));
  g_print ("%s+ %s: %s [%s]%s\n", indent.c_str (), text_or_null (an->def->name),
           text_or_null (an->def->value), words.c_str (), marker);

  for (const TeskAsn1xDef *opt : an->opts) {
    words = dump_words (adef_type (opt), adef_flags (opt));
    g_print ("%s    - %s: %s [%s]\n", indent.c_str (), text_or_null (opt->name),
             text_or_null (opt->value), words.c_str ());
  }
  return FALSE;
}

// Clears bottom-up: values, parsed records and failures go, and each list keeps only its first
// child, the template. A list without one logs and stops the clearing there, leaving later nodes
// as they were, and the false travels up.
bool
clear_node (GNode *node)
{
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    if (!clear_node (child))
      return false;
  }

  Anode *an = anode_of (node);
  anode_clr_value (node);
  an->failure.clear ();

  const int type = anode_def_type (node);
  if (type == TESK_ASN1X_SEQUENCE_OF || type == TESK_ASN1X_SET_OF) {
    GNode *child = node->children;
    if (!child) {
      g_return_if_fail_warning (nullptr, "tesk_asn1x_clear", "child");
      return false;
    }
    // Destroying child->next unlinks it, so the loop repeats until the template is the only child
    // left.
    while (child->next)
      anode_destroy (child->next);
  }
  return true;
}

// Depth-first, children before the node, so the first failure in tree order below a node is found
// before the node's own.
GNode *
find_failure (GNode *node)
{
  for (GNode *child = node->children; child != nullptr; child = child->next) {
    if (GNode *found = find_failure (child))
      return found;
  }
  return anode_of (node)->failure.has () ? node : nullptr;
}

}  // namespace

// A place for one node: the GNode first, so that a node's address is its
// place's, and room for its Anode.
struct AnodeArena::Slot {
  GNode node;
  // Raw storage: node() builds the Anode here in place, and anode_free_in_order destroys it with
  // std::destroy_at.
  alignas (Anode) unsigned char an[sizeof (Anode)];
};

namespace {

// The most an arena asks of malloc at once. glibc's malloc serves a request
// of about 1 KiB or more (with its chunk header) from its large bins, and
// before that, whenever freed small chunks wait in its fast bins, merges
// every free chunk of the heap; in a GTK process that costs more than
// decoding the tree. Blocks of this size stay below that on any word size,
// header and rounding included, and are served from the small bins at once.
constexpr gsize ARENA_BLOCK_BYTES = 960;

// The bytes a block's header of the given size takes when the slots after
// it keep their alignment.
template <typename Slot>
constexpr gsize
slot_aligned (gsize header)
{
  // Rounds up to a multiple of the slot's alignment: with alignment 8, a 20-byte header takes 24.
  return (header + alignof (Slot) - 1) / alignof (Slot) * alignof (Slot);
}

}  // namespace

// The first block holds the arena object, then n places; n is held between 1 and what fits in one
// block, and the root takes the first place.
GNode *
AnodeArena::create_root (gsize n)
{
  // The arena heads its first block.
  constexpr gsize head = slot_aligned<Slot> (sizeof (AnodeArena));
  static_assert (head + sizeof (Slot) <= ARENA_BLOCK_BYTES);
  n = std::clamp<gsize> (n, 1, (ARENA_BLOCK_BYTES - head) / sizeof (Slot));
  void *block = g_malloc (head + n * sizeof (Slot));
  // Built in place at the start of the block, so free() ends it with its destructor and then frees
  // the block through this.
  AnodeArena *arena = new (block) AnodeArena ();
  arena->next_ = reinterpret_cast<Slot *> (static_cast<char *> (block) + head);
  arena->end_ = arena->next_ + n;
  arena->root_ = arena->node ();
  return arena->root_;
}

GNode *
AnodeArena::node ()
{
  Slot *slot;
  // Recycled places come first, latest first; then the current block's next place; then a new
  // block.
  if (!recycled_.empty ()) {
    slot = recycled_.back ();
    recycled_.pop_back ();
  } else {
    // blocks_ lists only the blocks added here, each pointing at the one before; the first block
    // is reached through the arena itself.
    if (next_ == end_) {
      // A further block starts with the link to the one before it.
      constexpr gsize link = slot_aligned<Slot> (sizeof (void *));
      constexpr gsize n = (ARENA_BLOCK_BYTES - link) / sizeof (Slot);
      void *block = g_malloc (link + n * sizeof (Slot));
      *static_cast<void **> (block) = blocks_;
      blocks_ = block;
      next_ = reinterpret_cast<Slot *> (static_cast<char *> (block) + link);
      end_ = next_ + n;
    }
    slot = next_++;
  }
  Anode *an = new (slot->an) Anode ();
  an->arena = this;
  // Resetting the GNode drops any links left from a recycled use.
  slot->node = GNode {};
  slot->node.data = an;
  return &slot->node;
}

// The place's Anode must already be destroyed, as anode_free_in_order does before calling this;
// the cast holds because the GNode starts its slot.
void
AnodeArena::recycle (GNode *node)
{
  recycled_.push_back (reinterpret_cast<Slot *> (node));
}

void
AnodeArena::free ()
{
  // blocks_ is read before the destructor ends the arena, and the first block goes last because it
  // starts with the arena itself; every node of the tree is gone afterwards.
  void *block = blocks_;
  this->~AnodeArena ();
  while (block != nullptr) {
    void *before = *static_cast<void **> (block);
    g_free (block);
    block = before;
  }
  g_free (this);
}

const gchar *
AnodeFailure::text () const
{
  // Without a label the message stands alone; with both, "label: message" is built once and kept
  // until set or clear, for example "version: invalid time content".
  if (label_ == nullptr || message_ == nullptr)
    return message_;
  if (text_ == nullptr)
    text_ = g_strconcat (label_, ": ", message_, nullptr);
  return text_;
}

void
AnodeFailure::set (const gchar *label, const gchar *message)
{
  // Clearing drops the cached text, so text() builds it anew; label and message are kept only as
  // pointers, so they must outlive the failure.
  clear ();
  label_ = label;
  message_ = message;
}

void
AnodeFailure::clear ()
{
  g_clear_pointer (&text_, g_free);
  label_ = nullptr;
  message_ = nullptr;
}

std::span<const guchar>
AnodeValue::span () const
{
  // A view reads its part of the source buffer; otherwise the owned bytes are read, and with
  // neither the span is empty.
  if (src_ != nullptr)
    return { data_ + off_, len_ };
  if (bytes_ != nullptr)
    return bytes_span (bytes_);
  return {};
}

GBytes *
AnodeValue::bytes () const
{
  // For a view the bytes are made once from the source part and then kept alongside it; span()
  // still reads through the view.
  if (bytes_ == nullptr && src_ != nullptr)
    bytes_ = g_bytes_new_from_bytes (src_, off_, len_);
  return bytes_;
}

void
AnodeValue::take (GBytes *bytes)
{
  clear ();
  bytes_ = bytes;
}

void
AnodeValue::view (GBytes *src, const guchar *base, gsize off, gsize len)
{
  // The reference is taken before clear() so that viewing the very GBytes already held cannot drop
  // its last reference first.
  GBytes *ref = g_bytes_ref (src);
  clear ();
  src_ = ref;
  data_ = base;
  off_ = off;
  len_ = len;
}

void
AnodeValue::clear ()
{
  g_clear_pointer (&bytes_, g_bytes_unref);
  g_clear_pointer (&src_, g_bytes_unref);
  // off_ and len_ stay, but they are only read while src_ is set.
  data_ = nullptr;
}

const Atlv *
AnodeElement::atlv () const
{
  // Parsed on first request from the located encoding and kept in tlv_ until clear or take.
  if (tlv_ == nullptr && src_ != nullptr) {
    // The element was read once from this very place, so it reads again.
    g_autoptr (GBytes) encoding = this->encoding ();
    Atlv *tlv = atlv_new ();
    const gchar *failure = atlv_parse_der (encoding, tlv);
    TESK_ASSERT (failure == nullptr);
    tlv_ = tlv;
  }
  return tlv_;
}

GBytes *
AnodeElement::encoding () const
{
  // The caller owns the returned GBytes, the slice of the source from start_ to end_; it is null
  // when only a record was taken.
  if (src_ == nullptr)
    return nullptr;
  return g_bytes_new_from_bytes (src_, start_, end_ - start_);
}

void
AnodeElement::take (Atlv *tlv)
{
  clear ();
  tlv_ = tlv;
}

void
AnodeElement::locate (GBytes *src, gsize start, gsize end)
{
  // As in AnodeValue::view, the new reference comes before clear() in case src is the source
  // already held.
  GBytes *ref = g_bytes_ref (src);
  clear ();
  src_ = ref;
  start_ = start;
  end_ = end;
}

void
AnodeElement::clear ()
{
  // Most elements are only located, never read into a record.
  if (tlv_ != nullptr) {
    atlv_free (tlv_);
    tlv_ = nullptr;
  }
  g_clear_pointer (&src_, g_bytes_unref);
}

namespace {

// Logs a step that runs into the terminator as a failed check of func.
auto
log_step_problem (const char *func)
{
  // The returned callback notes the warning, logs it as a failed check in func and gives nullptr,
  // which ends the walk.
  return [func] (const char *expr) -> const TeskAsn1xDef * {
    tesk::note_warning ();
    g_return_if_fail_warning (nullptr, func, expr);
    return nullptr;
  };
}

}  // namespace

const TeskAsn1xDef *
adef_first_child (const TeskAsn1xDef *def)
{
  // A step from the terminator itself is asserted against; a step that runs into trouble is logged
  // as a problem of adef_first_child.
  TESK_ASSERT (!adef_is_terminator (def));
  return adef_step_to_child (def, log_step_problem ("adef_first_child"));
}

const TeskAsn1xDef *
adef_next_sibling (const TeskAsn1xDef *def)
{
  TESK_ASSERT (!adef_is_terminator (def));
  return adef_step_to_sibling (def, log_step_problem ("adef_next_sibling"));
}

const gchar *
anode_def_name (GNode *node)
{
  return anode_of (node)->def->name;
}

namespace {

// The records that qualify an element rather than being one.
bool
is_option_type (int type)
{
  // These records are folded into their element's options during preparation instead of becoming
  // nodes.
  switch (type) {
    case TESK_ASN1X_CONSTANT:
    case TESK_ASN1X_IDENTIFIER:
    case TESK_ASN1X_TAG:
    case TESK_ASN1X_DEFAULT:
    case TESK_ASN1X_SIZE:
    case TESK_ASN1X_DEFINITIONS:
    case TESK_ASN1X_IMPORTS: return true;
    default: return false;
  }
}

}  // namespace

gboolean
anode_is_content_type (int type)
{
  // Types whose value is read as one piece of content, character strings included.
  switch (type) {
    case TESK_ASN1X_INTEGER:
    case TESK_ASN1X_BOOLEAN:
    case TESK_ASN1X_OCTET_STRING:
    case TESK_ASN1X_OBJECT_ID:
    case TESK_ASN1X_TIME:
    case TESK_ASN1X_NULL:
    case TESK_ASN1X_ENUMERATED:
    case TESK_ASN1X_UTC_TIME:
    case TESK_ASN1X_GENERALIZED_TIME: return TRUE;
    default: return anode_is_character_string_type (type);
  }
}

gboolean
anode_is_piecewise_type (int type)
{
  return type == TESK_ASN1X_OCTET_STRING || type == TESK_ASN1X_ANY ||
         anode_is_character_string_type (type);
}

gboolean
anode_def_type_is_real (GNode *node)
{
  // Structured elements and content types are real; option records are not, and any other type is
  // reported as unreachable and treated as not real.
  const int type = anode_def_type (node);
  switch (type) {
    case TESK_ASN1X_SEQUENCE:
    case TESK_ASN1X_BIT_STRING:
    case TESK_ASN1X_SEQUENCE_OF:
    case TESK_ASN1X_ANY:
    case TESK_ASN1X_SET:
    case TESK_ASN1X_SET_OF:
    case TESK_ASN1X_CHOICE: return TRUE;
    default:
      if (anode_is_content_type (type))
        return TRUE;
      if (!is_option_type (type))
        TESK_NOT_REACHED ();
      return FALSE;
  }
}

gboolean
anode_is_character_string_type (int type)
{
  // Relies on the character string types forming one contiguous range of type numbers from
  // GENERAL_STRING to VISIBLE_STRING.
  return type >= TESK_ASN1X_GENERAL_STRING && type <= TESK_ASN1X_VISIBLE_STRING;
}

gboolean
anode_is_time_type (int type)
{
  return type == TESK_ASN1X_TIME || type == TESK_ASN1X_UTC_TIME ||
         type == TESK_ASN1X_GENERALIZED_TIME;
}

gulong
anode_def_value_as_ulong (const TeskAsn1xDef *def)
{
  // A missing value, or characters left after the number, gives G_MAXULONG: "12" gives 12, while
  // "12a" gives G_MAXULONG.
  TESK_RETURN_VAL_IF_FAIL (def->value, G_MAXULONG);
  gulong value;
  const gchar *end = read_decimal (def->value, &value);
  TESK_RETURN_VAL_IF_FAIL (end && !end[0], G_MAXULONG);
  return value;
}

const TeskAsn1xDef *
anode_opt_lookup (GNode *node, int type, const gchar *name)
{
  // The first option of the type wins. A null name, or an option without a name, matches any name,
  // so the order of opts decides.
  for (const TeskAsn1xDef *opt : anode_of (node)->opts) {
    if (adef_type (opt) != type)
      continue;
    if (name == nullptr || opt->name == nullptr || std::strcmp (opt->name, name) == 0)
      return opt;
  }
  return nullptr;
}

gulong
anode_calc_tag_for_flags (GNode *node, int flags)
{
  // An explicit tag is the value of the node's first TAG option; otherwise the tag is the type's
  // universal number, with TIME going by its flags and ANY and CHOICE having none.
  if (flags & FLAG_TAG) {
    const TeskAsn1xDef *def = anode_opt_lookup (node, TESK_ASN1X_TAG, nullptr);
    TESK_RETURN_VAL_IF_FAIL (def, kNoTag);
    return anode_def_value_as_ulong (def);
  }

  const int type = anode_def_type (node);
  switch (type) {
    case TESK_ASN1X_INTEGER: return 2;
    case TESK_ASN1X_BOOLEAN: return 1;
    case TESK_ASN1X_SEQUENCE: return 16;
    case TESK_ASN1X_BIT_STRING: return 3;
    case TESK_ASN1X_OCTET_STRING: return 4;
    case TESK_ASN1X_SEQUENCE_OF: return 16;
    case TESK_ASN1X_OBJECT_ID: return 6;
    case TESK_ASN1X_SET: return 17;
    case TESK_ASN1X_SET_OF: return 17;
    case TESK_ASN1X_NULL: return 5;
    case TESK_ASN1X_ENUMERATED: return 10;
    case TESK_ASN1X_GENERAL_STRING: return 27;
    case TESK_ASN1X_NUMERIC_STRING: return 18;
    case TESK_ASN1X_IA5_STRING: return 22;
    case TESK_ASN1X_TELETEX_STRING: return 20;
    case TESK_ASN1X_PRINTABLE_STRING: return 19;
    case TESK_ASN1X_UNIVERSAL_STRING: return 28;
    case TESK_ASN1X_BMP_STRING: return 30;
    case TESK_ASN1X_UTF8_STRING: return 12;
    case TESK_ASN1X_VISIBLE_STRING: return 26;
    case TESK_ASN1X_UTC_TIME: return 23;
    case TESK_ASN1X_GENERALIZED_TIME: return 24;
    case TESK_ASN1X_TIME:
      if (flags & FLAG_GENERALIZED)
        return 24;
      if (flags & FLAG_UTC)
        return 23;
      return kNoTag;
    case TESK_ASN1X_ANY:
    case TESK_ASN1X_CHOICE: return kNoTag;
    default:
      if (!is_option_type (type))
        TESK_NOT_REACHED ();
      return kNoTag;
  }
}

gulong
anode_calc_tag (GNode *node)
{
  return anode_calc_tag_for_flags (node, anode_def_flags (node));
}

gboolean
anode_calc_explicit_for_flags (GNode *node, int flags, guchar *cls_type)
{
  // Only tagged nodes can be explicit, and a tag is explicit unless its TAG record says IMPLICIT.
  // cls_type gets the identifier's class bits: 0x00 universal, 0x40 application, 0xC0 private, and
  // 0x80 context-specific otherwise.
  if (!(flags & FLAG_TAG))
    return FALSE;
  const TeskAsn1xDef *opt = anode_opt_lookup (node, TESK_ASN1X_TAG, nullptr);
  TESK_RETURN_VAL_IF_FAIL (opt, FALSE);
  if (cls_type) {
    if (opt->type & FLAG_UNIVERSAL)
      *cls_type = 0x00;
    else if (opt->type & FLAG_APPLICATION)
      *cls_type = 0x40;
    else if (opt->type & FLAG_PRIVATE)
      *cls_type = 0xC0;
    else
      *cls_type = 0x80;
  }
  return (opt->type & FLAG_IMPLICIT) ? FALSE : TRUE;
}

gboolean
anode_calc_explicit (GNode *node, guchar *cls_type)
{
  return anode_calc_explicit_for_flags (node, anode_def_flags (node), cls_type);
}

namespace {

// What the innermost failure scope of this thread knows about debug
// messages.
enum class DebugShown { kNoScope, kNotAsked, kYes, kNo };
// Outside any scope the log writer is asked each time; inside a scope, the first answer is kept
// until the scope ends.
thread_local DebugShown failure_debug = DebugShown::kNoScope;

bool
failure_debug_shown ()
{
  if (failure_debug == DebugShown::kYes || failure_debug == DebugShown::kNo)
    return failure_debug == DebugShown::kYes;
  // Within a scope, g_log_writer_default_would_drop is asked at most once.
  const bool shown = !g_log_writer_default_would_drop (G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN);
  if (failure_debug == DebugShown::kNotAsked)
    failure_debug = shown ? DebugShown::kYes : DebugShown::kNo;
  return shown;
}

}  // namespace

// Saves the state of the enclosing scope and starts this one unasked; the destructor restores that
// state, so an answer cached here never reaches the outer scope.
FailureDebugScope::FailureDebugScope () : outer_ (static_cast<int> (failure_debug))
{
  failure_debug = DebugShown::kNotAsked;
}

FailureDebugScope::~FailureDebugScope ()
{
  failure_debug = static_cast<DebugShown> (outer_);
}

gboolean
anode_failure (GNode *node, const gchar *failure)
{
  Anode *an = anode_of (node);
  // The label is the first that is set of: the def name, the join's name, the def value, the
  // join's value, then "unknown".
  const gchar *label = an->def->name;
  if (!label && an->join)
    label = an->join->name;
  if (!label)
    label = an->def->value;
  if (!label && an->join)
    label = an->join->value;
  if (!label)
    label = "unknown";

  an->failure.set (label, failure);
  // Optional elements that are tried and absent fail here many times per
  // decode; formatting a debug message nobody will see costs more than the
  // decoding itself.
  if (failure_debug_shown ())
    g_debug ("%s %s", label, an->failure.text ());
  // Always FALSE, so a check can return anode_failure (...) directly.
  return FALSE;
}

void
anode_failure_raw (GNode *node, const gchar *failure)
{
  // Without a label, text() gives the message alone.
  anode_of (node)->failure.set (nullptr, failure);
}

void
anode_clr_value (GNode *node)
{
  Anode *an = anode_of (node);
  an->value.clear ();
  an->parsed.clear ();
}

void
anode_take_value (GNode *node, GBytes *value)
{
  Anode *an = anode_of (node);
  // A new value drops the parsed record first; the node takes over the caller's reference to
  // value.
  an->parsed.clear ();
  an->value.take (value);
}

void
anode_take_parsed (GNode *node, Atlv *tlv)
{
  anode_of (node)->parsed.take (tlv);
}

GNode *
tesk_asn1x_create (const TeskAsn1xDef *defs, const gchar *type)
{
  TESK_RETURN_VAL_IF_FAIL (defs, nullptr);
  TESK_RETURN_VAL_IF_FAIL (type, nullptr);
  // Trees made here live in an arena of their own.
  return create_by_name (defs, type, true);
}

GNode *
anode_create_clean (const TeskAsn1xDef *defs, const gchar *type, bool *clean)
{
  // Like tesk_asn1x_create, but also tells through clean whether the tree holds nothing yet.
  return create_by_name (defs, type, true, clean);
}

GNode *
tesk_asn1x_create_quark (const TeskAsn1xDef *defs, GQuark type)
{
  // The zero quark names no type.
  TESK_RETURN_VAL_IF_FAIL (type, nullptr);
  return tesk_asn1x_create (defs, g_quark_to_string (type));
}

GNode *
_tesk_asn1x_create_from_def (const TeskAsn1xDef *def)
{
  // One bare node for def, without children or preparation, allocated on its own.
  return anode_new (def);
}

GNode *
tesk_asn1x_node (GNode *asn, ...)
{
  TESK_RETURN_VAL_IF_FAIL (asn, nullptr);

  va_list va;
  va_start (va, asn);
  // Each step takes one argument: an int index at a SEQUENCE OF or SET OF, a name elsewhere, and 0
  // or nullptr ends the path at the current node. (asn, "a", 2, "b", nullptr) goes to child "a",
  // then its second present element, then that element's child "b"; a name or index that matches
  // nothing gives null.
  GNode *node = asn;
  while (node != nullptr) {
    const int type = anode_def_type (node);
    if (type == TESK_ASN1X_SEQUENCE_OF || type == TESK_ASN1X_SET_OF) {
      const gint index = va_arg (va, gint);
      if (index == 0)
        break;
      // Elements count from 1; no element has a negative index.
      GNode *found = index > 0 ? anode_next_present (node->children) : nullptr;
      for (gint i = 1; found != nullptr && i < index; i++)
        found = anode_next_present (found->next);
      node = found;
    } else {
      const gchar *name = va_arg (va, const gchar *);
      if (name == nullptr)
        break;
      // A value no larger than 4096 is taken for an index passed where a name belongs; the lookup
      // warns and gives null.
      if (GPOINTER_TO_SIZE (name) <= 4096) {
        g_warning ("possible misuse of tesk_asn1x_node, expected a string, but got an index");
        node = nullptr;
        break;
      }
      GNode *found = nullptr;
      for (GNode *child = node->children; child != nullptr; child = child->next) {
        const gchar *child_name = anode_def_name (child);
        if (child_name && std::strcmp (child_name, name) == 0) {
          found = child;
          break;
        }
      }
      node = found;
    }
  }
  va_end (va);
  return node;
}

const gchar *
tesk_asn1x_name (GNode *asn)
{
  TESK_RETURN_VAL_IF_FAIL (asn, nullptr);
  return anode_def_name (asn);
}

TeskAsn1xType
tesk_asn1x_type (GNode *asn)
{
  TESK_RETURN_VAL_IF_FAIL (asn, static_cast<TeskAsn1xType> (0));
  return static_cast<TeskAsn1xType> (anode_def_type (asn));
}

gboolean
tesk_asn1x_have (GNode *asn)
{
  TESK_RETURN_VAL_IF_FAIL (asn, FALSE);
  Anode *an = anode_of (asn);
  // A node counts as present when it or any descendant holds a value or a parsed record.
  if (an->value.has () || an->parsed.has ())
    return TRUE;
  for (GNode *child = asn->children; child != nullptr; child = child->next) {
    if (tesk_asn1x_have (child))
      return TRUE;
  }
  return FALSE;
}

GNode *
anode_next_present (GNode *child)
{
  // Skips siblings that hold nothing, such as a list's template element, so counts and indexes see
  // only elements with content.
  while (child != nullptr && !tesk_asn1x_have (child))
    child = child->next;
  return child;
}

guint
tesk_asn1x_count (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node, 0);
  const int type = anode_def_type (node);
  if (type != TESK_ASN1X_SEQUENCE_OF && type != TESK_ASN1X_SET_OF) {
    g_warning ("node passed to tesk_asn1x_count was not a sequence of or set of");
    return 0;
  }
  guint count = 0;
  for (GNode *child = anode_next_present (node->children); child != nullptr;
       child = anode_next_present (child->next))
    count++;
  return count;
}

GNode *
tesk_asn1x_append (GNode *node)
{
  TESK_RETURN_VAL_IF_FAIL (node, nullptr);
  const int type = anode_def_type (node);
  if (type != TESK_ASN1X_SEQUENCE_OF && type != TESK_ASN1X_SET_OF) {
    g_warning ("node passed to tesk_asn1x_append was not a sequence of or set of");
    return nullptr;
  }
  // A list always needs its template element, the first child, which the new element copies.
  TESK_RETURN_VAL_IF_FAIL (node->children, nullptr);
  return anode_append_after (node, g_node_last_child (node));
}

GNode *
anode_append_after (GNode *list, GNode *last)
{
  // The copy is made in the list's arena if it has one, and inserted after last.
  GNode *copy = anode_copy_template (list->children, anode_of (list)->arena);
  g_node_insert_after (list, last, copy);
  return copy;
}

void
tesk_asn1x_clear (GNode *asn)
{
  TESK_RETURN_IF_FAIL (asn);
  // Whether clearing stopped at a list without a template is not passed on.
  clear_node (asn);
}

void
tesk_asn1x_destroy (gpointer data)
{
  auto *node = static_cast<GNode *> (data);
  if (node == nullptr)
    return;
  // Only a root may be destroyed here; null is ignored.
  TESK_RETURN_IF_FAIL (G_NODE_IS_ROOT (node));
  anode_destroy (node);
}

const gchar *
tesk_asn1x_message (GNode *asn)
{
  TESK_RETURN_VAL_IF_FAIL (asn, nullptr);
  // The failure found is the first in depth-first order, children before their parents.
  GNode *node = find_failure (asn);
  return node ? anode_of (node)->failure.text () : nullptr;
}

void
tesk_asn1x_dump (GNode *asn)
{
  TESK_RETURN_IF_FAIL (asn);
  // Pre-order, with asn passed on so that each line is indented by its depth below asn.
  g_node_traverse (asn, G_PRE_ORDER, G_TRAVERSE_ALL, -1, dump_func, asn);
}
