#include "quotearg.h"

#include <ctype.h>
#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "frame-locale.h"
#include "xalloc.h"

const char *const quoting_style_args[] = {
  "literal", "shell",  "shell-always", "shell-escape", "shell-escape-always", "c", "c-maybe",
  "escape",  "locale", "clocale",      nullptr,
};

const enum quoting_style quoting_style_vals[] = {
  literal_quoting_style,
  shell_quoting_style,
  shell_always_quoting_style,
  shell_escape_quoting_style,
  shell_escape_always_quoting_style,
  c_quoting_style,
  c_maybe_quoting_style,
  escape_quoting_style,
  locale_quoting_style,
  clocale_quoting_style,
};

struct quote_settings default_quoting_options = {};
struct quote_settings quote_quoting_options = { locale_quoting_style, 0, {}, nullptr, nullptr };

namespace {

constexpr unsigned int word_bits = sizeof (unsigned int) * CHAR_BIT;
constexpr size_t extra_words = sizeof (quote_settings::extra_chars) / sizeof (unsigned int);

quote_settings &
settings_or_default (struct quote_settings *o)
{
  return o != nullptr ? *o : default_quoting_options;
}

bool
extra_char (const unsigned int *extra, unsigned char c)
{
  return extra != nullptr && ((extra[c / word_bits] >> (c % word_bits)) & 1) != 0;
}

// The opening (MSGID "`") or closing (MSGID "'") quotation mark of the
// locale styles: a translation when the catalogue has one, otherwise the
// marks of the locale's character set.
const char *
locale_quote (const char *msgid, quoting_style style)
{
  const char *translation = frame_gettext (msgid);
  if (translation != msgid)
    return translation;

  const char *codeset = nl_langinfo (CODESET);
  if (*codeset == '\0')
    codeset = "ASCII";
  const bool opening = msgid[0] == '`';
  if (strcasecmp (codeset, "UTF-8") == 0)
    return opening ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (strcasecmp (codeset, "GB18030") == 0)
    return opening ? "\xa1\xae" : "\xa1\xaf";
  return style == clocale_quoting_style ? "\"" : "'";
}

// Where the output goes: writes what fits, counts everything.
struct Sink {
  char *buffer;
  size_t size;
  size_t len = 0;
  // False while a shell-family pass only measures (see Engine::run).
  bool writing = true;

  void put (char c)
  {
    if (writing && len < size)
      buffer[len] = c;
    ++len;
  }
  void put (std::string_view s)
  {
    for (char c : s)
      put (c);
  }
};

// What a pass ended with.
enum class Outcome {
  done,     // the result is in the sink
  restart,  // the argument needs its outer quotes after all
  as_c,     // a shell result is better shown in the c style
  rewrite,  // the measuring pass is over; write for real
};

// The quotation marks a style opens and closes with.
enum class Marks : unsigned char {
  none,
  apostrophes,    // '...'
  double_quotes,  // "..."
  locale,         // the locale's marks (translated, or by character set)
  custom,         // the caller's left and right quotes
};

// When the outer quotes are left off.
enum class Omit : unsigned char {
  never,       // the omit_outer_quotes flag is ignored
  always,      // quoted only when something in the argument needs it
  from_flags,  // as the omit_outer_quotes flag says
};

// When control characters and unprintable bytes become backslash escapes.
enum class Escapes : unsigned char {
  off,
  on,
  unless_omitted,  // only while the outer quotes are written
};

// What a quoting style does.
struct StyleRule {
  bool shell;  // read back by a POSIX shell: '...' with $'...' escapes
  Marks marks;
  Escapes escapes;
  Omit omit;
  bool trigraphs;            // breaks trigraphs under the break_trigraphs flag
  quoting_style restart_as;  // the style a pass continues in when it needs its quotes
};

// One row per quoting style, in the order of enum quoting_style.
constexpr StyleRule style_rules[] = {
  // literal
  { false, Marks::none, Escapes::off, Omit::never, false, literal_quoting_style },
  // shell
  { true, Marks::apostrophes, Escapes::off, Omit::always, false, shell_always_quoting_style },
  // shell-always
  { true, Marks::apostrophes, Escapes::off, Omit::from_flags, false, shell_always_quoting_style },
  // shell-escape
  { true, Marks::apostrophes, Escapes::on, Omit::always, false, shell_escape_always_quoting_style },
  // shell-escape-always: it restarts only when omitting, that is without escapes
  { true, Marks::apostrophes, Escapes::unless_omitted, Omit::from_flags, false,
    shell_always_quoting_style },
  // c
  { false, Marks::double_quotes, Escapes::on, Omit::from_flags, true, c_quoting_style },
  // c-maybe: the c style, quoted only when needed
  { false, Marks::double_quotes, Escapes::on, Omit::always, true, c_quoting_style },
  // escape
  { false, Marks::none, Escapes::on, Omit::never, false, escape_quoting_style },
  // locale
  { false, Marks::locale, Escapes::on, Omit::from_flags, false, locale_quoting_style },
  // clocale
  { false, Marks::locale, Escapes::on, Omit::from_flags, false, clocale_quoting_style },
  // custom
  { false, Marks::custom, Escapes::on, Omit::from_flags, false, custom_quoting_style },
};
static_assert (std::size (style_rules) == custom_quoting_style + 1);

// What a byte of the argument is to the engine.
enum class ByteClass : unsigned char {
  character,      // decided by the locale: possibly the start of a multibyte character
  plain,          // letters, digits and % + , - . / : ] _
  null,           // only with an explicit length
  question_mark,  // may begin a trigraph; a glob character to a shell
  control,        // \a \b \f \v
  line_control,   // \n \r \t: also break a shell word
  backslash,
  brace,       // { }: special to a shell as a whole word
  word_start,  // # ~: special to a shell at the start of a word
  space,
  shell_special,  // ! " $ & ( ) * ; < = > [ ^ ` |
  apostrophe,
};

constexpr std::array<ByteClass, 256> byte_classes = [] {
  std::array<ByteClass, 256> t {};
  t.fill (ByteClass::character);
  auto set = [&t] (std::string_view bytes, ByteClass k) {
    for (char c : bytes)
      t[static_cast<unsigned char> (c)] = k;
  };
  for (int c = 'a'; c <= 'z'; ++c)
    t[c] = ByteClass::plain;
  for (int c = 'A'; c <= 'Z'; ++c)
    t[c] = ByteClass::plain;
  for (int c = '0'; c <= '9'; ++c)
    t[c] = ByteClass::plain;
  set ("%+,-./:]_", ByteClass::plain);
  t[0] = ByteClass::null;
  set ("?", ByteClass::question_mark);
  set ("\a\b\f\v", ByteClass::control);
  set ("\n\r\t", ByteClass::line_control);
  set ("\\", ByteClass::backslash);
  set ("{}", ByteClass::brace);
  set ("#~", ByteClass::word_start);
  set (" ", ByteClass::space);
  set ("!\"$&()*;<=>[^`|", ByteClass::shell_special);
  set ("'", ByteClass::apostrophe);
  return t;
}();

// The letter of a control character's backslash escape.
constexpr char
escape_letter (unsigned char c)
{
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    default: return static_cast<char> (c);
  }
}

// Third characters that make "??" a trigraph.
constexpr bool
ends_trigraph (char c)
{
  return std::string_view ("!'()-/<=>").find (c) != std::string_view::npos;
}

// One pass of the quoting engine over the whole argument with fixed
// settings.
class Engine {
 public:
  Engine (Sink &out, std::string_view arg, quoting_style style, int flags,
          const unsigned int *extra, const char *left_quote, const char *right_quote,
          bool measure_first);

  Outcome run ();

  // The style a restart continues in.
  quoting_style restart_style () const { return rule_.restart_as; }

 private:
  // How far a byte's own rule took it.
  enum class Step {
    stored,      // written (or left out)
    final_test,  // written by the common rule for escaping
    restart,     // needs the outer quotes
  };
  // The byte being quoted.
  struct Byte {
    unsigned char c;
    bool compatible;  // reads the same to a shell inside '...' and "..."
    bool at_closing;  // the closing text begins here
  };

  void open (quoting_style style, const char *left_quote, const char *right_quote);
  Step quote_byte (Byte &b);
  Step null_byte (Byte &b);
  Step question_mark (Byte &b);
  Step control (Byte &b, bool breaks_shell_word);
  Step backslash ();
  Step shell_char (Byte &b, bool compatible);
  Step apostrophe (Byte &b);
  Step character (Byte &b);
  Step final_test (Byte &b);
  Outcome finish ();

  Step escaped (char letter);
  bool start_escape ();
  void end_escape ();
  void store_byte (unsigned char c, bool compatible);

  Sink &out_;
  std::string_view arg_;
  size_t pos_ = 0;  // the byte being quoted
  const StyleRule &rule_;
  int flags_;
  const unsigned int *extra_;  // null when no extra character applies
  bool measure_first_;

  bool omit_ = false;
  bool backslash_escapes_ = false;
  std::string_view closing_;
  bool check_closing_ = false;  // the closing text is escaped inside the argument

  bool escaping_ = false;            // the current byte is part of an escape
  bool pending_dollar_end_ = false;  // a $'...' is open
  bool all_compatible_ = true;       // every byte reads the same in "..." and '...'
  bool single_quote_seen_ = false;
};

const StyleRule &
style_rule (quoting_style style)
{
  if (static_cast<unsigned int> (style) >= std::size (style_rules))
    abort ();
  return style_rules[style];
}

Engine::Engine (Sink &out, std::string_view arg, quoting_style style, int flags,
                const unsigned int *extra, const char *left_quote, const char *right_quote,
                bool measure_first)
    : out_ (out), arg_ (arg), rule_ (style_rule (style)), flags_ (flags), extra_ (extra),
      measure_first_ (measure_first)
{
  open (style, left_quote, right_quote);
}

// Settles omission and escapes, writes the opening text and notes the
// closing one.
void
Engine::open (quoting_style style, const char *left_quote, const char *right_quote)
{
  switch (rule_.omit) {
    case Omit::never: omit_ = false; break;
    case Omit::always: omit_ = true; break;
    case Omit::from_flags: omit_ = (flags_ & omit_outer_quotes) != 0; break;
  }
  switch (rule_.escapes) {
    case Escapes::off: backslash_escapes_ = false; break;
    case Escapes::on: backslash_escapes_ = true; break;
    case Escapes::unless_omitted: backslash_escapes_ = !omit_; break;
  }

  const char *opening = "";
  const char *closing = "";
  switch (rule_.marks) {
    case Marks::none: break;
    case Marks::apostrophes: opening = closing = "'"; break;
    case Marks::double_quotes: opening = closing = "\""; break;
    case Marks::locale:
      opening = locale_quote ("`", style);
      closing = locale_quote ("'", style);
      break;
    case Marks::custom:
      opening = left_quote;
      closing = right_quote;
      break;
  }
  if (!omit_)
    out_.put (opening);
  closing_ = closing;
  check_closing_ = !rule_.shell && backslash_escapes_ && !closing_.empty ();

  // The caller's extra characters count where escapes do, and wherever the
  // quotes may be left off; an empty set is no set.
  const bool extra_applies = (backslash_escapes_ && !rule_.shell) || omit_;
  if (!extra_applies || extra_ == nullptr ||
      std::all_of (extra_, extra_ + extra_words, [] (unsigned int word) { return word == 0; }))
    extra_ = nullptr;
}

// Begins an escape: false when that needs the outer quotes (restart).
bool
Engine::start_escape ()
{
  if (omit_)
    return false;
  escaping_ = true;
  if (rule_.shell && !pending_dollar_end_) {
    out_.put ("'$'");
    pending_dollar_end_ = true;
  }
  out_.put ('\\');
  return true;
}

// Before a plain byte, closes an open $'...'.
void
Engine::end_escape ()
{
  if (pending_dollar_end_ && !escaping_) {
    out_.put ("''");
    pending_dollar_end_ = false;
  }
}

void
Engine::store_byte (unsigned char c, bool compatible)
{
  end_escape ();
  out_.put (static_cast<char> (c));
  if (!compatible)
    all_compatible_ = false;
}

// A backslash and LETTER.
Engine::Step
Engine::escaped (char letter)
{
  if (!start_escape ())
    return Step::restart;
  store_byte (static_cast<unsigned char> (letter), false);
  return Step::stored;
}

Outcome
Engine::run ()
{
  for (pos_ = 0; pos_ < arg_.size (); ++pos_) {
    escaping_ = false;
    Byte b { static_cast<unsigned char> (arg_[pos_]), false, false };
    if (check_closing_ && arg_[pos_] == closing_[0] && arg_.substr (pos_).starts_with (closing_)) {
      if (omit_)
        return Outcome::restart;
      b.at_closing = true;
    }
    Step step = quote_byte (b);
    if (step == Step::final_test)
      step = final_test (b);
    if (step == Step::restart)
      return Outcome::restart;
  }
  return finish ();
}

Engine::Step
Engine::quote_byte (Byte &b)
{
  switch (byte_classes[b.c]) {
    case ByteClass::plain: b.compatible = true; return Step::final_test;
    case ByteClass::null: return null_byte (b);
    case ByteClass::question_mark: return question_mark (b);
    case ByteClass::control: return control (b, false);
    case ByteClass::line_control: return control (b, true);
    case ByteClass::backslash: return backslash ();
    case ByteClass::brace:
      // Special only as a whole word.
      return arg_.size () == 1 ? shell_char (b, true) : Step::final_test;
    case ByteClass::word_start:
      // Special only at the start of a word.
      return pos_ == 0 ? shell_char (b, true) : Step::final_test;
    case ByteClass::space: return shell_char (b, true);
    case ByteClass::shell_special: return shell_char (b, false);
    case ByteClass::apostrophe: return apostrophe (b);
    case ByteClass::character: return character (b);
  }
  abort ();
}

Engine::Step
Engine::null_byte (Byte &b)
{
  if (backslash_escapes_) {
    if (!start_escape ())
      return Step::restart;
    // An octal escape must not run on into a digit that follows.
    const size_t next = pos_ + 1;
    if (!rule_.shell && next < arg_.size () && arg_[next] >= '0' && arg_[next] <= '9') {
      out_.put ('0');
      out_.put ('0');
    }
    b.c = '0';
  } else if (flags_ & drop_null_bytes) {
    return Step::stored;
  }
  return Step::final_test;
}

Engine::Step
Engine::question_mark (Byte &b)
{
  if (rule_.shell)
    return omit_ ? Step::restart : Step::final_test;
  if (rule_.trigraphs && (flags_ & break_trigraphs) && pos_ + 2 < arg_.size () &&
      arg_[pos_ + 1] == '?' && ends_trigraph (arg_[pos_ + 2])) {
    b.c = static_cast<unsigned char> (arg_[pos_ + 2]);
    pos_ += 2;
    out_.put ("?\"\"?");
  }
  return Step::final_test;
}

Engine::Step
Engine::control (Byte &b, bool breaks_shell_word)
{
  if (breaks_shell_word && rule_.shell && omit_)
    return Step::restart;
  if (!backslash_escapes_)
    return Step::final_test;
  return escaped (escape_letter (b.c));
}

Engine::Step
Engine::backslash ()
{
  if (rule_.shell) {
    if (omit_)
      return Step::restart;
    store_byte ('\\', false);
    return Step::stored;
  }
  if (backslash_escapes_ && omit_ && !closing_.empty ()) {
    store_byte ('\\', false);
    return Step::stored;
  }
  if (!backslash_escapes_)
    return Step::final_test;
  return escaped ('\\');
}

// A byte that a shell would act on.
Engine::Step
Engine::shell_char (Byte &b, bool compatible)
{
  b.compatible = compatible;
  if (rule_.shell && omit_)
    return Step::restart;
  return Step::final_test;
}

Engine::Step
Engine::apostrophe (Byte &b)
{
  single_quote_seen_ = true;
  b.compatible = true;
  if (rule_.shell) {
    if (omit_)
      return Step::restart;
    // The result may be shown in the c style instead; until that is
    // known, only measure.
    if (measure_first_)
      out_.writing = false;
    out_.put ("'\\'");
    pending_dollar_end_ = false;
  }
  return Step::final_test;
}

// The start of a character, possibly of several bytes.
Engine::Step
Engine::character (Byte &b)
{
  const size_t n = arg_.size ();
  const size_t i = pos_;
  size_t m;
  bool printable;
  if (MB_CUR_MAX == 1) {
    m = 1;
    printable = isprint (b.c) != 0;
  } else {
    mbstate_t state = {};
    m = 0;
    printable = true;
    for (;;) {
      wchar_t w;
      size_t bytes = mbrtowc (&w, arg_.data () + i + m, n - (i + m), &state);
      if (bytes == 0)
        break;
      if (bytes == static_cast<size_t> (-1)) {
        // An invalid sequence: one unprintable byte.
        printable = false;
        if (m == 0)
          m = 1;
        break;
      }
      if (bytes == static_cast<size_t> (-2)) {
        // Cut off by the end of the argument: the rest is one run.
        printable = false;
        m = n - i;
        break;
      }
      if (rule_.shell && omit_) {
        // Some shells read later bytes of a character on their own.
        for (size_t j = 1; j < bytes; ++j) {
          switch (arg_[i + m + j]) {
            case '[':
            case '\\':
            case '^':
            case '`':
            case '|': return Step::restart;
            default: break;
          }
        }
      }
      if (!iswprint (static_cast<wint_t> (w)))
        printable = false;
      m += bytes;
      if (mbsinit (&state))
        break;
    }
    if (m == 0)
      m = 1;
  }
  b.compatible = printable;

  if (m == 1 && !(backslash_escapes_ && !printable))
    return Step::final_test;

  // Write the character byte by byte, escaping unprintable bytes.
  const size_t last = i + m - 1;
  unsigned char c = b.c;
  for (;;) {
    if (backslash_escapes_ && !printable) {
      if (!start_escape ())
        return Step::restart;
      out_.put (static_cast<char> ('0' + (c >> 6)));
      out_.put (static_cast<char> ('0' + ((c >> 3) & 7)));
      c = static_cast<unsigned char> ('0' + (c & 7));
    } else if (b.at_closing) {
      out_.put ('\\');
      b.at_closing = false;
    }
    if (pos_ >= last)
      break;
    end_escape ();
    out_.put (static_cast<char> (c));
    c = static_cast<unsigned char> (arg_[++pos_]);
  }
  store_byte (c, printable);
  return Step::stored;
}

// The rule for every byte its own rule did not write: bytes the caller
// wants escaped, and the closing text, get a backslash.
Engine::Step
Engine::final_test (Byte &b)
{
  if (extra_char (extra_, b.c) || b.at_closing) {
    if (!start_escape ())
      return Step::restart;
  }
  store_byte (b.c, b.compatible);
  return Step::stored;
}

// After the last byte: the closing text and the terminator, unless the
// result is to be redone.
Outcome
Engine::finish ()
{
  if (out_.len == 0 && rule_.shell && omit_)
    return Outcome::restart;

  if (rule_.shell && !omit_ && single_quote_seen_) {
    if (all_compatible_)
      return Outcome::as_c;
    if (!out_.writing)
      return Outcome::rewrite;
  }

  if (!omit_)
    out_.put (closing_);
  if (out_.len < out_.size)
    out_.buffer[out_.len] = '\0';
  return Outcome::done;
}

// The quoting engine: quotes ARG into BUFFER, returns the full length.
size_t
quote_into (char *buffer, size_t size, std::string_view arg, quoting_style style, int flags,
            const unsigned int *extra, const char *left_quote, const char *right_quote)
{
  // The marks, the character boundaries and which characters print all
  // come from the locale.
  need_frame_locale ();
  bool measure_first = true;
  for (;;) {
    Sink out { buffer, size };
    Engine engine (out, arg, style, flags, extra, left_quote, right_quote, measure_first);
    switch (engine.run ()) {
      case Outcome::done: return out.len;
      case Outcome::restart:
        style = engine.restart_style ();
        flags &= ~omit_outer_quotes;
        extra = nullptr;
        break;
      case Outcome::as_c: style = c_quoting_style; break;
      case Outcome::rewrite: measure_first = false; break;
    }
  }
}

std::string_view
argument (const char *arg, size_t argsize)
{
  return argsize == SIZE_MAX ? std::string_view (arg) : std::string_view (arg, argsize);
}

size_t
quote_with (char *buffer, size_t size, const char *arg, size_t argsize, const quote_settings &o,
            int extra_flags = 0)
{
  return quote_into (buffer, size, argument (arg, argsize), static_cast<quoting_style> (o.style),
                     o.flags | extra_flags, o.extra_chars, o.left_quote, o.right_quote);
}

// The slots: buffer sizes and buffers; slot 0 starts in static storage.
struct Slot {
  size_t size;
  char *val;
};
static_assert (sizeof (Slot) == 16);

char slot0[256];
Slot slotvec0 = { sizeof slot0, slot0 };
Slot *slotvec = &slotvec0;
int nslots = 1;

char *
quote_into_slot (int n, const char *arg, size_t argsize, const quote_settings &o)
{
  const int saved_errno = errno;

  if (n < 0 || n == INT_MAX)
    abort ();

  if (nslots <= n) {
    const bool was_static = slotvec == &slotvec0;
    // Count from zero for the static vector: the new one gets a copy of it.
    idx_t count = was_static ? 0 : nslots;
    void *grown =
        xpalloc (was_static ? nullptr : slotvec, &count, n + 1 - count, INT_MAX, sizeof (Slot));
    slotvec = static_cast<Slot *> (grown);
    if (was_static)
      slotvec[0] = slotvec0;
    const idx_t first_new = was_static ? 1 : nslots;
    memset (slotvec + first_new, 0, static_cast<size_t> (count - first_new) * sizeof (Slot));
    nslots = static_cast<int> (count);
  }

  Slot &slot = slotvec[n];
  size_t needed = quote_with (slot.val, slot.size, arg, argsize, o, drop_null_bytes);
  if (slot.size <= needed) {
    slot.size = needed + 1;
    if (slot.val != slot0)
      free (slot.val);
    slot.val = xcharalloc (slot.size);
    quote_with (slot.val, slot.size, arg, argsize, o, drop_null_bytes);
  }

  errno = saved_errno;
  return slot.val;
}

quote_settings
style_settings (quoting_style s)
{
  if (s == custom_quoting_style)
    abort ();
  quote_settings o = {};
  o.style = s;
  return o;
}

quote_settings
custom_settings (const char *left_quote, const char *right_quote)
{
  quote_settings o = default_quoting_options;
  set_custom_quoting (&o, left_quote, right_quote);
  return o;
}

quote_settings
char_settings (char ch)
{
  quote_settings o = default_quoting_options;
  set_char_quoting (&o, ch, 1);
  return o;
}

}  // namespace

struct quote_settings *
clone_quoting_options (const struct quote_settings *o)
{
  const int saved_errno = errno;
  const quote_settings &from = o != nullptr ? *o : default_quoting_options;
  auto *copy = static_cast<quote_settings *> (xmemdup (&from, sizeof from));
  errno = saved_errno;
  return copy;
}

enum quoting_style
get_quoting_style (const struct quote_settings *o)
{
  return static_cast<quoting_style> ((o != nullptr ? *o : default_quoting_options).style);
}

void
set_quoting_style (struct quote_settings *o, enum quoting_style s)
{
  settings_or_default (o).style = s;
}

int
set_char_quoting (struct quote_settings *o, char c, int on)
{
  const unsigned char uc = static_cast<unsigned char> (c);
  unsigned int &word = settings_or_default (o).extra_chars[uc / word_bits];
  const unsigned int shift = uc % word_bits;
  const int old = (word >> shift) & 1;
  word ^= static_cast<unsigned int> ((on & 1) ^ old) << shift;
  return old;
}

int
set_quoting_flags (struct quote_settings *o, int flags)
{
  quote_settings &s = settings_or_default (o);
  const int old = s.flags;
  s.flags = flags;
  return old;
}

void
set_custom_quoting (struct quote_settings *o, const char *left_quote, const char *right_quote)
{
  if (left_quote == nullptr || right_quote == nullptr)
    abort ();
  quote_settings &s = settings_or_default (o);
  s.style = custom_quoting_style;
  s.left_quote = left_quote;
  s.right_quote = right_quote;
}

size_t
quotearg_buffer (char *buffer, size_t buffersize, const char *arg, size_t argsize,
                 const struct quote_settings *o)
{
  const int saved_errno = errno;
  size_t len =
      quote_with (buffer, buffersize, arg, argsize, o != nullptr ? *o : default_quoting_options);
  errno = saved_errno;
  return len;
}

char *
quotearg_alloc (const char *arg, size_t argsize, const struct quote_settings *o)
{
  return quotearg_alloc_mem (arg, argsize, nullptr, o);
}

char *
quotearg_alloc_mem (const char *arg, size_t argsize, size_t *size, const struct quote_settings *o)
{
  const int saved_errno = errno;
  const quote_settings &s = o != nullptr ? *o : default_quoting_options;
  // Without a length to hand back, null bytes could not be told apart from
  // the terminator: leave them out.
  const int extra_flags = size == nullptr ? drop_null_bytes : 0;
  const size_t len = quote_with (nullptr, 0, arg, argsize, s, extra_flags);
  char *buffer = xcharalloc (len + 1);
  quote_with (buffer, len + 1, arg, argsize, s, extra_flags);
  errno = saved_errno;
  if (size != nullptr)
    *size = len;
  return buffer;
}

void
quotearg_free (void)
{
  for (int i = 1; i < nslots; ++i)
    free (slotvec[i].val);
  if (slotvec[0].val != slot0)
    free (slotvec[0].val);
  if (slotvec != &slotvec0)
    free (slotvec);
  slotvec0 = { sizeof slot0, slot0 };
  slotvec = &slotvec0;
  nslots = 1;
}

char *
quotearg_n (int n, const char *arg)
{
  return quote_into_slot (n, arg, SIZE_MAX, default_quoting_options);
}

char *
quotearg_n_mem (int n, const char *arg, size_t argsize)
{
  return quote_into_slot (n, arg, argsize, default_quoting_options);
}

char *
quotearg (const char *arg)
{
  return quotearg_n (0, arg);
}

char *
quotearg_mem (const char *arg, size_t argsize)
{
  return quotearg_n_mem (0, arg, argsize);
}

char *
quotearg_n_style (int n, enum quoting_style s, const char *arg)
{
  return quote_into_slot (n, arg, SIZE_MAX, style_settings (s));
}

char *
quotearg_n_style_mem (int n, enum quoting_style s, const char *arg, size_t argsize)
{
  return quote_into_slot (n, arg, argsize, style_settings (s));
}

char *
quotearg_style (enum quoting_style s, const char *arg)
{
  return quotearg_n_style (0, s, arg);
}

char *
quotearg_style_mem (enum quoting_style s, const char *arg, size_t argsize)
{
  return quotearg_n_style_mem (0, s, arg, argsize);
}

char *
quotearg_n_style_colon (int n, enum quoting_style s, const char *arg)
{
  quote_settings o = style_settings (s);
  set_char_quoting (&o, ':', 1);
  return quote_into_slot (n, arg, SIZE_MAX, o);
}

char *
quotearg_char_mem (const char *arg, size_t argsize, char ch)
{
  return quote_into_slot (0, arg, argsize, char_settings (ch));
}

char *
quotearg_char (const char *arg, char ch)
{
  return quotearg_char_mem (arg, SIZE_MAX, ch);
}

char *
quotearg_colon (const char *arg)
{
  return quotearg_char (arg, ':');
}

char *
quotearg_colon_mem (const char *arg, size_t argsize)
{
  return quotearg_char_mem (arg, argsize, ':');
}

char *
quotearg_n_custom (int n, const char *left_quote, const char *right_quote, const char *arg)
{
  return quotearg_n_custom_mem (n, left_quote, right_quote, arg, SIZE_MAX);
}

char *
quotearg_n_custom_mem (int n, const char *left_quote, const char *right_quote, const char *arg,
                       size_t argsize)
{
  return quote_into_slot (n, arg, argsize, custom_settings (left_quote, right_quote));
}

char *
quotearg_custom (const char *left_quote, const char *right_quote, const char *arg)
{
  return quotearg_n_custom (0, left_quote, right_quote, arg);
}

char *
quotearg_custom_mem (const char *left_quote, const char *right_quote, const char *arg,
                     size_t argsize)
{
  return quotearg_n_custom_mem (0, left_quote, right_quote, arg, argsize);
}

const char *
quote_n_mem (int n, const char *arg, size_t argsize)
{
  return quote_into_slot (n, arg, argsize, quote_quoting_options);
}

const char *
quote_mem (const char *arg, size_t argsize)
{
  return quote_n_mem (0, arg, argsize);
}

const char *
quote_n (int n, const char *arg)
{
  return quote_n_mem (n, arg, SIZE_MAX);
}

const char *
quote (const char *arg)
{
  return quote_n (0, arg);
}
