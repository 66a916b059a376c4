// The DER element layer: reading with its leniencies and failures, header
// writing, serialization, SET OF ordering, copying and the element header
// operations.

#include "tesk-asn1x-private.h"
#include "tesk-test-util.h"

#include <gtest/gtest.h>

using namespace tesktest;

namespace {

// Exercises the DER element layer directly, with no definition table involved. Each case turns a
// hex string into bytes with unhex and bytes_of, then checks the Atlv records that come back.
// atlv_parse_der fills a caller-owned record from atlv_new, links children through child and next,
// and returns either nullptr or a fixed failure text. The write tests give parsed or hand-built
// records to atlv_unparse_to_bytes, so atlv_sort_perform must run before unparsing for a
// reordering to show. Precondition failures are checked through LogCapture, whose collected
// problems are compared with assertion(...) texts.
int
count_children (const Atlv *tlv)
{
  int n = 0;
  for (const Atlv *c = tlv->child; c; c = c->next)
    n++;
  return n;
}

// One parse expectation. When failure is set, only the returned text is compared. Otherwise the
// test checks the root's class byte, its tag number, off (the header size), len (the content
// length, -1 for indefinite), the number of direct children, and the size of the decoded span.
struct ReadCase {
  const char *input;
  const char *failure;  // nullptr for success
  // Defaulted to zero so that failing cases need to list only input and text.
  int cls = 0, tag = 0, off = 0, len = 0, children = 0, decoded = 0;
};

// Traces: in 30 80 02 01 05 00 00, len is -1 and decoded is 7 because the end-of-contents pair
// belongs to the element; without it, decoded stops at 5 with the input. cls keeps the class and
// constructed bits of the first byte, so A3 gives 0xA0 with tag 3, and 1F 1F gives tag 31 with a
// three-byte header. The long-form length 81 00 and the leading zero in 82 00 01 are accepted,
// although DER requires minimal lengths.
const ReadCase read_cases[] = {
  { "30 00", nullptr, 0x20, 16, 2, 0, 0, 2 },
  { "30 80 02 01 05 00 00", nullptr, 0x20, 16, 2, -1, 1, 7 },
  { "30 80 02 01 05", nullptr, 0x20, 16, 2, -1, 1, 5 },  // no end marker: ends with the input
  { "04 80 00 00", "indefinite length on non-structured type" },
  { "30 03 02 01", "content is not encoded properly" },
  { "02 01 05 00", "extra unexpected trailing data" },
  { "02", "content is not encoded properly" },
  { "1F 1F 00", nullptr, 0x00, 31, 3, 0, 0, 3 },
  { "30 81 00", nullptr, 0x20, 16, 3, 0, 0, 3 },                  // long form for a small length
  { "04 82 00 01 AA", nullptr, 0x00, 4, 4, 1, 0, 5 },             // leading zero in the length
  { "04 84 80 00 00 00", "content is not encoded properly" },     // past a signed 32-bit length
  { "04 84 7F FF FF FF", "content is not encoded properly" },     // fits, but runs past the input
  { "1F 81", "content is not encoded properly" },                 // long tag without its end
  { "1F 81 01", "content is not encoded properly" },              // no room for the length
  { "1F 88 80 80 80 00 00", "content is not encoded properly" },  // tag number overflows
  { "A3 05 30 03 02 01 07", nullptr, 0xA0, 3, 2, 5, 1, 7 },
  { "30 04 04 80 00 00", "indefinite length on non-structured type" },
  { "30 03 02 05 00", "content is not encoded properly" },  // child runs past its parent
  { "E1 00", nullptr, 0xE0, 1, 2, 0, 0, 2 },
};

TEST (AtlvRead, Cases)
{
  for (const auto &c : read_cases) {
    // Labels every failure with the input hex, because one test runs all the cases.
    SCOPED_TRACE (c.input);
    std::string input = unhex (c.input);
    g_autoptr (GBytes) data = bytes_of (input);
    g_autoptr (Atlv) tlv = atlv_new ();
    // A nullptr result means success, so failure texts are compared by content, not by pointer.
    const gchar *failure = atlv_parse_der (data, tlv);
    if (c.failure) {
      // ASSERT inside the loop ends the whole test at the first mismatch, and continue skips the
      // field checks for expected failures.
      ASSERT_STREQ (failure, c.failure);
      continue;
    }
    ASSERT_EQ (failure, nullptr);
    EXPECT_EQ (tlv->cls, c.cls);
    // tag is a gulong, so the int expectation is cast to keep the comparison unsigned.
    EXPECT_EQ (tlv->tag, static_cast<gulong> (c.tag));
    EXPECT_EQ (tlv->off, c.off);
    EXPECT_EQ (tlv->len, c.len);
    EXPECT_EQ (count_children (tlv), c.children);
    ASSERT_NE (tlv->decoded, nullptr);
    EXPECT_EQ (g_bytes_get_size (tlv->decoded), static_cast<gsize> (c.decoded));
  }
}

// Parsing copies no content: each value and decoded span points into the input buffer.
TEST (AtlvRead, ValuesAreViewsOfTheInput)
{
  g_autoptr (GBytes) data = bytes_of (unhex ("30 80 02 01 05 04 02 AA BB 00 00"));
  g_autoptr (Atlv) tlv = atlv_new ();
  ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);

  gsize n = 0;
  auto *base = static_cast<const guchar *> (g_bytes_get_data (data, &n));
  const Atlv *integer = tlv->child;
  const Atlv *octets = integer->next;
  ASSERT_NE (octets, nullptr);
  // In 30 80 02 01 05 04 02 AA BB 00 00, the integer's content byte follows the four bytes 30 80
  // 02 01, and the octet string's content follows three more (05 04 02), at offset 7.
  EXPECT_EQ (g_bytes_get_data (integer->value, nullptr), base + 4);
  EXPECT_EQ (g_bytes_get_data (octets->value, nullptr), base + 7);
  EXPECT_EQ (hex (octets->value), "AA BB");
  EXPECT_EQ (g_bytes_get_data (tlv->decoded, nullptr), base);
  // The two children are the whole list. The primitive integer has no children, and the
  // constructed root carries no value, only its decoded span.
  EXPECT_EQ (tlv->child->next->next, nullptr);
  EXPECT_EQ (tlv->child->child, nullptr);
  EXPECT_EQ (tlv->value, nullptr);
}

// 100000 nested indefinite-length SEQUENCE headers with no end markers. The parser must return its
// generic failure text rather than recurse until the stack runs out.
TEST (AtlvRead, DeepNestingFailsInsteadOfOverflowing)
{
  std::string input;
  for (int i = 0; i < 100000; i++)
    input += unhex ("30 80");
  g_autoptr (GBytes) data = bytes_of (input);
  g_autoptr (Atlv) tlv = atlv_new ();
  EXPECT_STREQ (atlv_parse_der (data, tlv), "content is not encoded properly");
}

// An empty GBytes fails the dat != NULL precondition, and the parser returns nullptr, the same
// value as success. Only the logged problem and the untouched zeroed record show the refusal.
TEST (AtlvRead, EmptyInputIsAPreconditionFailure)
{
  g_autoptr (GBytes) data = g_bytes_new (nullptr, 0);
  g_autoptr (Atlv) tlv = atlv_new ();
  LogCapture log;
  EXPECT_EQ (atlv_parse_der (data, tlv), nullptr);
  EXPECT_EQ (log.problems (),
             std::vector<std::string> { assertion ("atlv_parse_der", "dat != NULL") });
  EXPECT_EQ (tlv->cls, 0);
  EXPECT_EQ (tlv->tag, 0u);
  EXPECT_EQ (tlv->decoded, nullptr);
}

// The header is handed in ready-made and claims five content bytes, but the three-byte input
// leaves one after the two header bytes. The call refuses with its own text and logs exactly one
// problem.
TEST (AtlvRead, KnownHeaderPastTheInputIsRefused)
{
  g_autoptr (GBytes) data = bytes_of (unhex ("02 05 01"));
  g_autoptr (Atlv) tlv = atlv_new ();
  const guchar *at = static_cast<const guchar *> (g_bytes_get_data (data, nullptr));
  LogCapture log;
  EXPECT_STREQ (atlv_parse_der_tag (0, 2, 2, 5, data, &at, tlv), "invalid length of tlv");
  EXPECT_EQ (log.problems ().size (), 1u);
}

// A class byte, tag number and length, with the minimal header atlv_unparse_cls_tag_len must write
// for them.
struct HeaderCase {
  guchar cls;
  gulong tag;
  gint len;
  const char *expected;
};

// Traces: tag 30 fits the low five bits, while 31 switches to the 1F high-tag form. Tag 128 needs
// the two base-128 digits 81 00. Length 127 still fits the short form, 128 becomes 81 80, and
// 0x01000000 takes four length bytes after 84.
const HeaderCase header_cases[] = {
  { 0x00, 30, 0, "1E 00" },
  { 0x00, 31, 0, "1F 1F 00" },
  { 0x80, 127, 1, "9F 7F 01" },
  { 0x00, 128, 0, "1F 81 00 00" },
  { 0x20, 16, 127, "30 7F" },
  { 0x20, 16, 128, "30 81 80" },
  { 0x00, 4, 255, "04 81 FF" },
  { 0x00, 4, 256, "04 82 01 00" },
  { 0x40, 2, 0x01000000, "42 84 01 00 00 00" },
};

TEST (AtlvWrite, MinimalHeaders)
{
  for (const auto &c : header_cases) {
    SCOPED_TRACE (c.expected);
    guchar buf[16];
    // The second call passes no buffer and must return the same byte count, so a caller can size
    // its buffer before writing.
    const gint n = atlv_unparse_cls_tag_len (buf, sizeof buf, c.cls, c.tag, c.len);
    EXPECT_EQ (n, atlv_unparse_cls_tag_len (nullptr, 0, c.cls, c.tag, c.len));
    EXPECT_EQ (hex (std::string_view (reinterpret_cast<char *> (buf), n)), c.expected);
  }
}

// Parsed DER written back must match byte for byte, including a SET, a context tag and a high tag
// number.
TEST (AtlvWrite, DerInputRoundTrips)
{
  const char *inputs[] = {
    "30 00",    "30 06 02 01 05 01 01 FF",       "A0 03 02 01 02",
    "1F 1F 00", "31 08 30 06 06 01 2A 13 01 41",
  };
  for (const char *input : inputs) {
    SCOPED_TRACE (input);
    g_autoptr (GBytes) data = bytes_of (unhex (input));
    g_autoptr (Atlv) tlv = atlv_new ();
    ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);
    g_autoptr (GBytes) out = atlv_unparse_to_bytes (tlv, nullptr);
    EXPECT_EQ (hex (out), hex (unhex (input)));
  }
}

// A record whose content gets one octet in front of its value: the count
// of unused bits of a bit string, or the zero byte of an integer.
TEST (AtlvWrite, PrefixedValues)
{
  // what labels the trace, value holds the content without its prefix octet, and want is the full
  // expected encoding.
  struct Case {
    const char *what;
    gulong tag;
    std::string value;
    bool bit_string, zero_byte;
    guint bits_empty;
    const char *want;
  } cases[] = {
    { "a bit string clears its unused bits", 3, "\x0F\xFF", true, false, 3, "03 03 03 0F F8" },
    { "an integer gets a zero byte in front", 2, "\x80", false, true, 0, "02 02 00 80" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    g_autoptr (GBytes) value = g_bytes_new (c.value.data (), c.value.size ());
    // A hand-built record: len counts the prefix octet in addition to the value bytes, and off 2
    // accounts for a two-byte header.
    Atlv tlv = {};
    tlv.tag = c.tag;
    tlv.value = value;
    tlv.prefix_for_bit_string = c.bit_string;
    tlv.prefix_with_zero_byte = c.zero_byte;
    // Masked to 0–7, the only counts an unused-bits octet can hold. For 0F FF with three unused
    // bits, the output 03 03 03 0F F8 clears the low three bits of FF.
    tlv.bits_empty = c.bits_empty & 7;
    tlv.len = gint (c.value.size ()) + 1;
    tlv.off = 2;
    g_autoptr (GBytes) out = atlv_unparse_to_bytes (&tlv, nullptr);
    EXPECT_EQ (hex (out), c.want);
  }
}

// A zeroed record has len 0. It fails the len != 0 precondition and produces no bytes.
TEST (AtlvWrite, EmptyRecordGivesNothing)
{
  Atlv tlv = {};
  LogCapture log;
  EXPECT_EQ (atlv_unparse_to_bytes (&tlv, nullptr), nullptr);
  EXPECT_EQ (log.problems (),
             std::vector<std::string> { assertion ("atlv_unparse_to_bytes", "len != 0") });
}

// An allocator that counts what it hands out and can be told to refuse.
struct Counting {
  // Shared by all tests in the process, so each test resets it before relying on it.
  static inline int live = 0;
  static inline gsize last_size = 0;
  static inline bool refuse = false;
  // A realloc-style hook where size 0 means release. Every non-zero request is counted, including
  // the growth of an existing block. While refuse is set, it returns nullptr without counting,
  // which simulates allocation failure.
  static gpointer alloc (gpointer p, gsize n)
  {
    if (n == 0) {
      live--;
      g_free (p);
      return nullptr;
    }
    if (refuse)
      return nullptr;
    live++;
    last_size = n;
    return g_realloc (p, n);
  }
};

// The hook allocates the output, and releasing the result goes back through the same hook.
TEST (AtlvWrite, CustomAllocatorGetsOneExtraByteAndTheRelease)
{
  g_autoptr (GBytes) data = bytes_of (unhex ("30 03 02 01 05"));
  g_autoptr (Atlv) tlv = atlv_new ();
  ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);

  Counting::live = 0;
  g_autoptr (GBytes) out = atlv_unparse_to_bytes (tlv, Counting::alloc);
  ASSERT_NE (out, nullptr);
  // 30 03 02 01 05 is five bytes, yet the allocator is asked for six: one byte beyond the
  // encoding, which the GBytes size does not include.
  EXPECT_EQ (Counting::last_size, 6u);
  EXPECT_EQ (g_bytes_get_size (out), 5u);
  EXPECT_EQ (Counting::live, 1);
  // Dropping the GBytes calls the hook with size 0, bringing live back to zero.
  g_clear_pointer (&out, g_bytes_unref);
  EXPECT_EQ (Counting::live, 0);

  // A refused allocation yields nullptr and a logged problem. refuse is cleared at once because it
  // is static state seen by every later call.
  Counting::refuse = true;
  LogCapture log;
  EXPECT_EQ (atlv_unparse_to_bytes (tlv, Counting::alloc), nullptr);
  Counting::refuse = false;
  EXPECT_FALSE (log.problems ().empty ());
}

// Only records marked sorted have their children ordered by encoding.
TEST (AtlvSort, SortedRecordsOrderChildrenByEncoding)
{
  // A sorted SET OF inside a SEQUENCE: only the marked record is reordered.
  g_autoptr (GBytes) data =
      bytes_of (unhex ("30 10 31 06 02 01 02 02 01 01 30 06 02 01 09 02 01 03"));
  g_autoptr (Atlv) tlv = atlv_new ();
  ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);
  tlv->child->sorted = 1;
  // Reorders the tree only. Here 02 01 01 moves before 02 01 02 inside the SET, while the unmarked
  // SEQUENCE keeps 09 before 03.
  atlv_sort_perform (tlv, nullptr);
  g_autoptr (GBytes) out = atlv_unparse_to_bytes (tlv, nullptr);
  EXPECT_EQ (hex (out), "30 10 31 06 02 01 01 02 01 02 30 06 02 01 09 02 01 03");
  // Reordering keeps the SET at exactly two children.
  EXPECT_EQ (tlv->child->child->next->next, nullptr);
}

// 04 01 41 comes before 04 02 41 41 because the first differing byte is the length octet, 01
// against 02.
TEST (AtlvSort, ShorterPrefixComesFirst)
{
  g_autoptr (GBytes) data = bytes_of (unhex ("31 07 04 02 41 41 04 01 41"));
  g_autoptr (Atlv) tlv = atlv_new ();
  ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);
  tlv->sorted = 1;
  atlv_sort_perform (tlv, nullptr);
  g_autoptr (GBytes) out = atlv_unparse_to_bytes (tlv, nullptr);
  EXPECT_EQ (hex (out), "31 07 04 01 41 04 02 41 41");
}

TEST (AtlvDup, CopiesChildrenAndSiblingsOnRequest)
{
  g_autoptr (GBytes) data = bytes_of (unhex ("30 06 02 01 01 02 01 02"));
  g_autoptr (Atlv) tlv = atlv_new ();
  ASSERT_EQ (atlv_parse_der (data, tlv), nullptr);

  // FALSE copies one record without its following siblings but keeps the same value GBytes. TRUE
  // also copies the siblings that follow.
  g_autoptr (Atlv) one = atlv_dup (tlv->child, FALSE);
  EXPECT_EQ (one->next, nullptr);
  EXPECT_EQ (one->value, tlv->child->value);  // shares the view
  g_autoptr (Atlv) both = atlv_dup (tlv->child, TRUE);
  ASSERT_NE (both->next, nullptr);
  EXPECT_EQ (hex (both->next->value), "02");
  // Copying a constructed record copies its children as new records even without sibling copying.
  g_autoptr (Atlv) whole = atlv_dup (tlv, FALSE);
  EXPECT_EQ (count_children (whole), 2);
  EXPECT_NE (whole->child, tlv->child);
  EXPECT_EQ (atlv_dup (nullptr, TRUE), nullptr);
}

// A byte run and the total element size that tesk_asn1x_element_length should report; content_at
// is the header size.
struct ElementCase {
  const char *input;
  glong length;    // -1 for refused
  int content_at;  // offset of the content
};

// Traces: 04 81 01 AA FF has a three-byte header and one content byte, so the length is 4, and the
// FF after it is ignored. Indefinite lengths, truncated content and a bare header byte all give
// -1.
const ElementCase element_cases[] = {
  { "30 03 02 01 05", 5, 2 },
  { "04 00", 2, 2 },
  { "04 81 01 AA FF", 4, 3 },  // trailing bytes after the element are not its concern
  { "30 80 02 01 05 00 00", -1, 0 },
  { "30 05 02 01", -1, 0 },  // content runs past the bytes held
  { "30", -1, 0 },
};

TEST (AtlvElement, LengthAndContent)
{
  for (const auto &c : element_cases) {
    SCOPED_TRACE (c.input);
    std::string input = unhex (c.input);
    auto *data = reinterpret_cast<const guchar *> (input.data ());
    EXPECT_EQ (tesk_asn1x_element_length (data, input.size ()), c.length);
    // Seeded with junk so that a successful call must overwrite it. Refused cases check only the
    // nullptr result.
    gsize n_content = 12345;
    gconstpointer content = tesk_asn1x_element_content (data, input.size (), &n_content);
    if (c.length < 0) {
      EXPECT_EQ (content, nullptr);
    } else {
      EXPECT_EQ (content, data + c.content_at);
      EXPECT_EQ (n_content, static_cast<gsize> (c.length - c.content_at));
    }
  }
}

// Each missing argument logs its own precondition, in call order, and returns nullptr.
TEST (AtlvElement, ContentNeedsItsArguments)
{
  guchar data[] = { 0x04, 0x00 };
  gsize n = 0;
  LogCapture log;
  EXPECT_EQ (tesk_asn1x_element_content (nullptr, 2, &n), nullptr);
  EXPECT_EQ (tesk_asn1x_element_content (data, 2, nullptr), nullptr);
  EXPECT_EQ (log.problems (), (std::vector<std::string> {
                                  assertion ("tesk_asn1x_element_content", "data != NULL"),
                                  assertion ("tesk_asn1x_element_content", "n_content != NULL") }));
}

}  // namespace
