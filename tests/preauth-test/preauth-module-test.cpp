// The module's parts without a KDC: the pa-data helpers, the entry points
// that fill the hosts' tables, the client's options and error answers,
// and the KDC side's decisions, driven through small stand-ins for the
// host callbacks.
#include "cltest.h"
#include "common.h"
#include "kdctest.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using PaList = pa_list_ptr;

// Copies exactly `length` bytes of a pa-data element into a string, so embedded null bytes and
// empty contents compare exactly. `pa` must be non-null and its contents must be readable for
// `length` bytes.
std::string
contents (const krb5_pa_data *pa)
{
  return std::string (reinterpret_cast<const char *> (pa->contents), pa->length);
}

// Owns one krb5 context for the scope of a test. Construction throws if the library cannot create
// one, and copying is deleted so the context is freed exactly once.
class Context {
 public:
  Context ()
  {
    if (krb5_init_context (&context_) != 0)
      throw std::runtime_error ("krb5_init_context");
  }
  ~Context () { krb5_free_context (context_); }
  Context (const Context &) = delete;
  Context &operator= (const Context &) = delete;
  // The implicit conversion lets a Context be passed straight to any module or library function
  // that takes a krb5_context.
  operator krb5_context () const { return context_; }

  // Copies the library's current text for `code` into a string before freeing the library's copy,
  // so the result outlives the call. When no message is set, the library's standard text for the
  // code comes back. That is why tests clear old messages before comparing.
  std::string message (krb5_error_code code) const
  {
    const char *text = krb5_get_error_message (context_, code);
    std::string result = text;
    krb5_free_error_message (context_, text);
    return result;
  }

 private:
  krb5_context context_ = nullptr;
};

// Each case checks three things: make_pa stamps the magic and type -123, it allocates its own
// block, and it copies the bytes exactly. That includes an embedded null and the empty string.
TEST (PaHelpers, MakePaCopiesTheContents)
{
  struct Case {
    std::string text;
  } cases[] = { { "optimistic" }, { "a b" }, { std::string ("n\0l", 3) }, { "" } };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.text);
    std::string source = c.text;
    pa_ptr pa (make_pa (source.data (), source.size ()));
    ASSERT_NE (pa, nullptr);
    EXPECT_EQ (pa->magic, KV5M_PA_DATA);
    EXPECT_EQ (pa->pa_type, -123);
    ASSERT_NE (pa->contents, nullptr);  // a block exists even for empty contents
    // The addresses must differ, which proves a copy was made. If the element aliased `source`, a
    // later change to `source` would show through.
    EXPECT_NE (static_cast<void *> (pa->contents), static_cast<void *> (source.data ()));
    EXPECT_EQ (contents (pa.get ()), c.text);
  }
}

// make_pa_list must return a null-terminated array: index 0 holds the element and index 1 is null,
// so code walking the list stops after one element.
TEST (PaHelpers, MakePaListHasOneElementAndATerminator)
{
  PaList list (make_pa_list ("tryagain", 8));
  ASSERT_NE (list, nullptr);
  ASSERT_NE (list.get ()[0], nullptr);
  EXPECT_EQ (list.get ()[0]->pa_type, -123);
  EXPECT_EQ (contents (list.get ()[0]), "tryagain");
  EXPECT_EQ (list.get ()[1], nullptr);
}

// The host hands in tables of its own size; every field is poisoned so
// that a field the entry point leaves alone, or writes wrongly, shows.
template <typename Table>
struct PoisonedTable {
  // Every byte, padding included, starts as 0xA5 before an entry point runs. Any byte written
  // afterwards differs from that pattern, unless the value written happens to be 0xA5 too.
  PoisonedTable () { std::memset (&table, 0xA5, sizeof table); }
  Table table;
  // Returns true only if every byte from `field` to the end of the table still holds the poison.
  // Passing the table's start checks the whole table; passing a later field checks that field and
  // all fields after it. `field` must point inside `table`.
  bool untouched_from (const void *field) const
  {
    auto begin = reinterpret_cast<const unsigned char *> (field);
    auto end = reinterpret_cast<const unsigned char *> (&table) + sizeof table;
    for (auto p = begin; p < end; ++p)
      if (*p != 0xA5)
        return false;
    return true;
  }
};

// For majors 0, 2 and 3, both entry points must return KRB5_PLUGIN_VER_NOTSUPP and write nothing.
// The check starts at the table's first byte, so even the name must stay untouched.
TEST (EntryPoints, RefuseOtherMajorVersions)
{
  Context context;
  for (int major : { 0, 2, 3 }) {
    SCOPED_TRACE (major);
    PoisonedTable<krb5_clpreauth_vtable_st> cl;
    EXPECT_EQ (
        clpreauth_test_initvt (context, major, 1, reinterpret_cast<krb5_plugin_vtable> (&cl.table)),
        KRB5_PLUGIN_VER_NOTSUPP);
    EXPECT_TRUE (cl.untouched_from (&cl.table));
    PoisonedTable<krb5_kdcpreauth_vtable_st> kdc;
    EXPECT_EQ (kdcpreauth_test_initvt (context, major, 1,
                                       reinterpret_cast<krb5_plugin_vtable> (&kdc.table)),
               KRB5_PLUGIN_VER_NOTSUPP);
    EXPECT_TRUE (kdc.untouched_from (&kdc.table));
  }
}

// The client entry point must fill every version-one field. The pa-type list must hold -123
// followed by a 0 terminator, the enctype list and flags must be null, and each function pointer
// must name the module's own function.
TEST (EntryPoints, FillTheClientTableOfVersionOne)
{
  Context context;
  for (int minor : { 1, 2, 7 }) {  // the minor version is not examined
    SCOPED_TRACE (minor);
    PoisonedTable<krb5_clpreauth_vtable_st> t;
    ASSERT_EQ (
        clpreauth_test_initvt (context, 1, minor, reinterpret_cast<krb5_plugin_vtable> (&t.table)),
        0);
    EXPECT_STREQ (t.table.name, "test");
    ASSERT_NE (t.table.pa_type_list, nullptr);
    EXPECT_EQ (t.table.pa_type_list[0], -123);
    EXPECT_EQ (t.table.pa_type_list[1], 0);
    EXPECT_EQ (t.table.enctype_list, nullptr);
    EXPECT_EQ (t.table.flags, nullptr);
    EXPECT_EQ (t.table.init, &test_init);
    EXPECT_EQ (t.table.fini, &test_fini);
    EXPECT_EQ (t.table.request_init, &test_request_init);
    EXPECT_EQ (t.table.request_fini, &test_request_fini);
    EXPECT_EQ (t.table.process, &test_process);
    EXPECT_EQ (t.table.tryagain, &test_tryagain);
    EXPECT_EQ (t.table.gic_opts, &test_gic_opt);
    // Fields after version 1 may not exist in the host's table.
    EXPECT_TRUE (t.untouched_from (&t.table.prep_questions));
  }
}

// On the KDC side, init, fini, flags and free_modreq must be null, and edata, verify and
// return_padata must point at the module's functions. Minor version 2 is passed here and must be
// accepted like any other.
TEST (EntryPoints, FillTheKdcTableOfVersionOne)
{
  Context context;
  PoisonedTable<krb5_kdcpreauth_vtable_st> t;
  ASSERT_EQ (
      kdcpreauth_test_initvt (context, 1, 2, reinterpret_cast<krb5_plugin_vtable> (&t.table)), 0);
  EXPECT_STREQ (t.table.name, "test");
  ASSERT_NE (t.table.pa_type_list, nullptr);
  EXPECT_EQ (t.table.pa_type_list[0], -123);
  EXPECT_EQ (t.table.pa_type_list[1], 0);
  EXPECT_EQ (t.table.init, nullptr);
  EXPECT_EQ (t.table.fini, nullptr);
  EXPECT_EQ (t.table.flags, nullptr);
  EXPECT_EQ (t.table.edata, &test_edata);
  EXPECT_EQ (t.table.verify, &test_verify);
  EXPECT_EQ (t.table.return_padata, &test_return);
  EXPECT_EQ (t.table.free_modreq, nullptr);
  // Everything from `loop` to the end of the table must still hold the poison bytes.
  EXPECT_TRUE (t.untouched_from (&t.table.loop));
}

// The client's settings, created and released as the library does.
class ClientSettings {
 public:
  // Creates the module data through test_init, as the library would, and throws if that fails. The
  // destructor hands the data back to test_fini, so each object gives a test case fresh settings.
  explicit ClientSettings (krb5_context context) : context_ (context)
  {
    if (test_init (context_, &moddata_) != 0)
      throw std::runtime_error ("test_init");
  }
  ~ClientSettings () { test_fini (context_, moddata_); }
  ClientSettings (const ClientSettings &) = delete;
  ClientSettings &operator= (const ClientSettings &) = delete;

  // Passes one attribute/value pair to test_gic_opt with null options. Success is expected even
  // for unknown names, and the unknown-options case relies on that.
  void option (const char *attr, const char *value)
  {
    EXPECT_EQ (test_gic_opt (context_, moddata_, nullptr, attr, value), 0);
  }
  krb5_clpreauth_moddata moddata () const { return moddata_; }
  // Views the opaque module data as test_client_settings. The cast is only meaningful because
  // test_init's module data is that structure.
  const test_client_settings &operator* () const
  {
    return *reinterpret_cast<const test_client_settings *> (moddata_);
  }

 private:
  krb5_context context_;
  krb5_clpreauth_moddata moddata_ = nullptr;
};

// The cases cover the following. With no options, indicators stay unset and all switches stay off.
// A later "indicators" value replaces an earlier one ("a" then "b c" gives "b c"). A switch turns
// on by name whatever its value, even "no", "" or "0". Names are matched exactly, so "Indicators"
// is ignored like an unknown name.
TEST (ClientOptions, SetTheSettings)
{
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> options;
    std::optional<std::string> indicators;
    bool fail_optimistic, fail_2rt, fail_tryagain, disable_fallback;
  } cases[] = {
    { "nothing given", {}, std::nullopt, false, false, false, false },
    { "indicators", { { "indicators", "a b" } }, "a b", false, false, false, false },
    { "a later indicators replaces",
      { { "indicators", "a" }, { "indicators", "b c" } },
      "b c",
      false,
      false,
      false,
      false },
    { "switches ignore their value",
      { { "fail_optimistic", "no" },
        { "fail_2rt", "" },
        { "fail_tryagain", "0" },
        { "disable_fallback", "yes" } },
      std::nullopt,
      true,
      true,
      true,
      true },
    { "one switch", { { "fail_2rt", "yes" } }, std::nullopt, false, true, false, false },
    { "unknown options are ignored",
      { { "fail_everything", "yes" }, { "Indicators", "x" } },
      std::nullopt,
      false,
      false,
      false,
      false },
  };
  Context context;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // A new settings object per case keeps switches and indicators from earlier cases out of later
    // ones.
    ClientSettings settings (context);
    for (const auto &[attr, value] : c.options)
      settings.option (attr, value);
    EXPECT_EQ ((*settings).indicators, c.indicators);
    EXPECT_EQ ((*settings).fail_optimistic, c.fail_optimistic);
    EXPECT_EQ ((*settings).fail_2rt, c.fail_2rt);
    EXPECT_EQ ((*settings).fail_tryagain, c.fail_tryagain);
    EXPECT_EQ ((*settings).disable_fallback, c.disable_fallback);
  }
}

// Stand-in for the library's side of a client request.
struct ClientHost {
  // Builds a callback table of the requested version. The lambdas capture nothing, so they convert
  // to plain function pointers; they find their ClientHost only through the rock. The optimistic
  // test passes 2 to show an older table never gets disable_fallback called.
  static krb5_clpreauth_callbacks_st callbacks (int vers)
  {
    krb5_clpreauth_callbacks_st cb {};
    cb.vers = vers;
    // Hands out reply_key itself, without copying. With no key set the call fails the test, so any
    // test that leaves reply_key null also asserts that the module never asks for the reply key.
    cb.get_as_key = [] (krb5_context, krb5_clpreauth_rock rock,
                        krb5_keyblock **key) -> krb5_error_code {
      krb5_keyblock *reply_key = reinterpret_cast<ClientHost *> (rock)->reply_key;
      if (!reply_key) {
        ADD_FAILURE () << "the reply key is not needed here";
        return KRB5_PREAUTH_FAILED;
      }
      *key = reply_key;
      return 0;
    };
    // Counts the calls, so a test can check that the module disabled fallback exactly once, or not
    // at all.
    cb.disable_fallback = [] (krb5_context, krb5_clpreauth_rock rock) {
      ++reinterpret_cast<ClientHost *> (rock)->fallback_disabled;
    };
    return cb;
  }
  // The rock is only `this`, so the host must outlive every callback call made with it.
  krb5_clpreauth_rock rock () { return reinterpret_cast<krb5_clpreauth_rock> (this); }
  int fallback_disabled = 0;
  krb5_keyblock *reply_key = nullptr;  // what get_as_key hands out, if anything
};

// Drives test_tryagain with a KRB error carrying `code` and the given padata, plus version-3
// callbacks. Whatever the module leaves in `raw` is handed to `out`, so a returned list is freed
// with the test.
krb5_error_code
tryagain (krb5_context context, const ClientSettings &settings, krb5_ui_4 code,
          std::vector<krb5_pa_data *> padata, PaList *out)
{
  krb5_error error {};
  error.error = code;
  // `padata` arrives by value, so the null terminator the module needs can be appended without
  // touching the caller's vector.
  padata.push_back (nullptr);
  krb5_pa_data **raw = reinterpret_cast<krb5_pa_data **> (0x1);  // must be replaced
  ClientHost host;
  auto cb = ClientHost::callbacks (3);
  krb5_error_code ret =
      test_tryagain (context, settings.moddata (), nullptr, nullptr, &cb, host.rock (), nullptr,
                     nullptr, nullptr, -123, &error, padata.data (), nullptr, nullptr, &raw);
  out->reset (raw);
  return ret;
}

// A foreign element of type 133 sits between two -123 elements. Only the -123 elements may be
// printed, in their order, and the answer must be a single "tryagain" element.
TEST (ClientTryagain, AnswersTheEncryptionTypeErrorAndPrintsEveryTestElement)
{
  Context context;
  ClientSettings settings (context);
  pa_ptr first (make_pa ("one", 3));
  pa_ptr other (make_pa ("not ours", 8));
  other->pa_type = 133;
  pa_ptr second (make_pa ("two", 3));

  PaList out;
  // Collects what the module prints, so it can be compared exactly, newlines included.
  testing::internal::CaptureStdout ();
  krb5_error_code ret =
      tryagain (context, settings, 14, { first.get (), other.get (), second.get () }, &out);
  std::string printed = testing::internal::GetCapturedStdout ();
  EXPECT_EQ (ret, 0);
  EXPECT_EQ (printed, "tryagain: one\ntryagain: two\n");
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (contents (out.get ()[0]), "tryagain");
  EXPECT_EQ (out.get ()[1], nullptr);
}

// Codes other than 14 must give KRB5_PREAUTH_FAILED, print nothing and return no list. With
// fail_tryagain on, even code 14 fails and the module's own message replaces the library's generic
// text. With code 24 the induced message is also expected.
TEST (ClientTryagain, RefusesOtherErrorsAndTheInducedFailure)
{
  struct Case {
    const char *what;
    bool fail_tryagain;
    krb5_ui_4 code;
    std::string message;  // "" when the library's own text is expected
  } cases[] = {
    { "preauthentication failed", false, 24, "" },
    { "more data required", false, 91, "" },
    { "induced failure", true, 14, "induced tryagain fail" },
    { "induced failure wins over the code", true, 24, "induced tryagain fail" },
  };
  Context context;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    ClientSettings settings (context);
    if (c.fail_tryagain)
      settings.option ("fail_tryagain", "");
    // Clears any message left by an earlier case. Without this, a case expecting the library's
    // generic text for KRB5_PREAUTH_FAILED would see the previous case's induced message.
    krb5_clear_error_message (context);
    pa_ptr pa (make_pa ("e", 1));
    PaList out;
    testing::internal::CaptureStdout ();
    EXPECT_EQ (tryagain (context, settings, c.code, { pa.get () }, &out), KRB5_PREAUTH_FAILED);
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
    EXPECT_EQ (out, nullptr);
    EXPECT_EQ (context.message (KRB5_PREAUTH_FAILED),
               c.message.empty () ? "Generic preauthentication failure" : c.message);
  }
}

// An empty -123 element makes test_process send "optimistic". disable_fallback is called only when
// switched on, and only with version-3 callbacks, not version 2. fail_optimistic returns
// KRB5_PREAUTH_FAILED with its own message and sends nothing. In that case fallback is not
// disabled, even with disable_fallback on.
TEST (ClientOptimistic, SendsOptimisticOrFailsAsInduced)
{
  struct Case {
    const char *what;
    std::vector<const char *> switches;
    int vers;  // version of the library's callbacks
    krb5_error_code code;
    const char *sent;  // null when nothing is sent
    int fallback_disabled;
  } cases[] = {
    { "plain", {}, 3, 0, "optimistic", 0 },
    { "fallback disabled", { "disable_fallback" }, 3, 0, "optimistic", 1 },
    { "old library without the callback", { "disable_fallback" }, 2, 0, "optimistic", 0 },
    { "induced failure",
      { "fail_optimistic", "disable_fallback" },
      3,
      KRB5_PREAUTH_FAILED,
      nullptr,
      0 },
  };
  Context context;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    ClientSettings settings (context);
    for (const char *s : c.switches)
      settings.option (s, "");
    krb5_clpreauth_modreq modreq = nullptr;
    // The request record must exist before test_process runs; it is released by test_request_fini
    // at the end of the case.
    test_request_init (context, settings.moddata (), &modreq);
    ASSERT_NE (modreq, nullptr);

    ClientHost host;
    auto cb = ClientHost::callbacks (c.vers);
    // Zero-initialised, so its length is 0 and its contents are null, as an empty element from a
    // KDC would be.
    krb5_pa_data empty {};
    empty.pa_type = -123;
    krb5_pa_data **raw = nullptr;
    testing::internal::CaptureStdout ();
    krb5_error_code ret =
        test_process (context, settings.moddata (), modreq, nullptr, &cb, host.rock (), nullptr,
                      nullptr, nullptr, &empty, nullptr, nullptr, &raw);
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
    PaList out (raw);
    // The output list is wrapped before the code is checked, so it is freed even when an
    // expectation fails.
    EXPECT_EQ (ret, c.code);
    if (c.sent) {
      ASSERT_NE (out, nullptr);
      EXPECT_EQ (contents (out.get ()[0]), c.sent);
    } else {
      EXPECT_EQ (out, nullptr);
      EXPECT_EQ (context.message (ret), "induced optimistic fail");
    }
    EXPECT_EQ (host.fallback_disabled, c.fallback_disabled);
    // An optimistic request leaves the round unchanged.
    EXPECT_FALSE (reinterpret_cast<test_request_progress *> (modreq)->second_round_trip);
    // If modreq were null, the ASSERT above would have left the case before this point, so fini
    // only ever gets a record test_request_init created.
    test_request_fini (context, settings.moddata (), modreq);
  }
}

// Stand-in for the KDC's side of a request: the client entry's string
// attributes, the cookie, and what the module reports back.
struct KdcHost {
  // The client entry's string attributes, returned by get_string.
  std::map<std::string, std::string> strings;
  // What get_cookie reports; empty means the request carries no cookie.
  std::optional<std::string> cookie_in;
  // The last value set_cookie stored; it stays empty if set_cookie is never called.
  std::optional<std::string> cookie_out;
  std::vector<std::string> indicators;
  // What client_keyblock returns; when empty, client_keyblock returns null.
  std::optional<krb5_keyblock> key;
  // Raised once for each string get_string hands out and lowered once for each non-null string
  // freed. Tests expect 0 after every call, which proves each fetched string was released.
  int strings_outstanding = 0;
  // Failures to report from the host's calls, 0 for none.
  krb5_error_code string_error = 0, cookie_error = 0, indicator_error = 0;

  // Set by either respond function; each respond function fails the test if it is called a second
  // time.
  bool responded = false;
  krb5_error_code code = 0;
  // Owns the list passed to verify_respond and frees it with the host.
  PaList e_data;
  pa_ptr edata_element;

  krb5_kdcpreauth_rock rock () { return reinterpret_cast<krb5_kdcpreauth_rock> (this); }
  // Recovers the host from a rock made by rock(); any other rock is not valid here.
  static KdcHost &of (krb5_kdcpreauth_rock rock) { return *reinterpret_cast<KdcHost *> (rock); }

  // Builds a version-6 callback table. As on the client side, the capture-less lambdas reach their
  // KdcHost only through the rock.
  static krb5_kdcpreauth_callbacks_st callbacks ()
  {
    krb5_kdcpreauth_callbacks_st cb {};
    cb.vers = 6;
    cb.get_string = [] (krb5_context, krb5_kdcpreauth_rock rock, const char *key,
                        char **value) -> krb5_error_code {
      KdcHost &host = of (rock);
      // `*value` is cleared before the error check, so a failing lookup never leaves a stale
      // pointer for the module to free.
      auto it = host.strings.find (key);
      *value = nullptr;
      if (host.string_error)
        return host.string_error;
      if (it != host.strings.end ()) {
        *value = strdup (it->second.c_str ());
        ++host.strings_outstanding;
      }
      return 0;
    };
    cb.free_string = [] (krb5_context, krb5_kdcpreauth_rock rock, char *value) {
      // Only non-null strings were counted when handed out, so only those are uncounted; std::free
      // accepts null.
      if (value)
        --of (rock).strings_outstanding;
      std::free (value);
    };
    cb.client_keyblock = [] (krb5_context, krb5_kdcpreauth_rock rock) -> const krb5_keyblock * {
      KdcHost &host = of (rock);
      // Points into the optional itself. It stays valid while the host lives and `key` is not
      // reassigned.
      return host.key ? &*host.key : nullptr;
    };
    cb.add_auth_indicator = [] (krb5_context, krb5_kdcpreauth_rock rock,
                                const char *indicator) -> krb5_error_code {
      if (of (rock).indicator_error)
        return of (rock).indicator_error;
      of (rock).indicators.push_back (indicator);
      return 0;
    };
    // Points `out` into cookie_in's own storage without copying. The data is valid only while
    // cookie_in is unchanged. Asking for any type other than -123 fails the test.
    cb.get_cookie = [] (krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type,
                        krb5_data *out) -> krb5_boolean {
      KdcHost &host = of (rock);
      EXPECT_EQ (type, -123);
      if (!host.cookie_in)
        return FALSE;
      out->length = static_cast<unsigned int> (host.cookie_in->size ());
      out->data = host.cookie_in->data ();
      return TRUE;
    };
    cb.set_cookie = [] (krb5_context, krb5_kdcpreauth_rock rock, krb5_preauthtype type,
                        const krb5_data *data) -> krb5_error_code {
      EXPECT_EQ (type, -123);
      if (of (rock).cookie_error)
        return of (rock).cookie_error;
      // Copies the cookie, so the module's buffer may be freed as soon as the call returns.
      of (rock).cookie_out = std::string (data->data, data->length);
      return 0;
    };
    return cb;
  }

  // Records the code and takes ownership of `e_data`. A second call, a non-null modreq or non-null
  // authorization data fails the test.
  static void verify_respond (void *arg, krb5_error_code code, krb5_kdcpreauth_modreq modreq,
                              krb5_pa_data **e_data, krb5_authdata **authz)
  {
    KdcHost &host = *static_cast<KdcHost *> (arg);
    EXPECT_FALSE (host.responded);
    EXPECT_EQ (modreq, nullptr);
    EXPECT_EQ (authz, nullptr);
    host.responded = true;
    host.code = code;
    host.e_data.reset (e_data);
  }

  // Records the code and takes ownership of the single element that edata offers.
  static void edata_respond (void *arg, krb5_error_code code, krb5_pa_data *pa)
  {
    KdcHost &host = *static_cast<KdcHost *> (arg);
    EXPECT_FALSE (host.responded);
    host.responded = true;
    host.code = code;
    host.edata_element.reset (pa);
  }
};

// The cookie tells which round a request belongs to. No cookie means an optimistic request;
// "method-data" means an answer to method data; "err" and "more" mean rounds after an err or 2rt
// answer. Accepted answers are split on runs of spaces into indicators and set PRE_AUTH. The case
// "err on an optimistic request" shows err is answered before failopt.
TEST (KdcVerify, DecidesByAttributesAndCookie)
{
  constexpr krb5_flags PRE_AUTH = TKT_FLG_PRE_AUTH;
  struct Case {
    const char *what;
    std::map<std::string, std::string> strings;
    std::optional<std::string> cookie;  // none: an optimistic request
    std::string sent;
    krb5_error_code code;
    std::optional<std::string> e_data;
    std::optional<std::string> cookie_set;
    std::vector<std::string> indicators;
    krb5_flags flags;
  } cases[] = {
    { "answer to method data", {}, "method-data", "a b", 0, {}, {}, { "a", "b" }, PRE_AUTH },
    { "runs of spaces separate like one",
      {},
      "method-data",
      "  a  b ",
      0,
      {},
      {},
      { "a", "b" },
      PRE_AUTH },
    { "empty indicators still succeed", {}, "method-data", "", 0, {}, {}, {}, PRE_AUTH },
    { "optimistic request", {}, std::nullopt, "optimistic", 0, {}, {}, { "optimistic" }, PRE_AUTH },
    { "err asks for try-again",
      { { "err", "E!" } },
      "method-data",
      "x",
      KRB5KDC_ERR_ETYPE_NOSUPP,
      "E!",
      "err",
      {},
      0 },
    { "err repeats until tryagain",
      { { "err", "E!" } },
      "err",
      "not tryagain",
      KRB5KDC_ERR_ETYPE_NOSUPP,
      "E!",
      "err",
      {},
      0 },
    { "tryagain succeeds without indicators",
      { { "err", "E!" } },
      "err",
      "tryagain",
      0,
      {},
      {},
      {},
      PRE_AUTH },
    { "err on an optimistic request",
      { { "err", "E!" }, { "failopt", "1" } },
      std::nullopt,
      "optimistic",
      KRB5KDC_ERR_ETYPE_NOSUPP,
      "E!",
      "err",
      {},
      0 },
    { "2rt asks for another round",
      { { "2rt", "more?" } },
      "method-data",
      "a",
      KRB5KDC_ERR_MORE_PREAUTH_DATA_REQUIRED,
      "more?",
      "more",
      {},
      0 },
    { "second round accepted though 2rt is set",
      { { "2rt", "more?" } },
      "more",
      "a",
      0,
      {},
      {},
      { "a" },
      PRE_AUTH },
    { "fail2rt fails the second round",
      { { "2rt", "r" }, { "fail2rt", "1" } },
      "more",
      "a",
      KRB5KDC_ERR_PREAUTH_FAILED,
      {},
      {},
      {},
      0 },
    { "fail2rt alone does not fail a first answer",
      { { "fail2rt", "1" } },
      "method-data",
      "a",
      0,
      {},
      {},
      { "a" },
      PRE_AUTH },
    { "failopt fails an optimistic request",
      { { "failopt", "1" } },
      std::nullopt,
      "optimistic",
      KRB5KDC_ERR_PREAUTH_FAILED,
      {},
      {},
      {},
      0 },
    { "failopt leaves answers to method data alone",
      { { "failopt", "1" } },
      "method-data",
      "a",
      0,
      {},
      {},
      { "a" },
      PRE_AUTH },
  };
  Context context;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    KdcHost host;
    host.strings = c.strings;
    host.cookie_in = c.cookie;
    auto cb = KdcHost::callbacks ();
    // The ticket starts with flags 0, so flags equal PRE_AUTH only if the module set that flag.
    krb5_enc_tkt_part ticket {};
    std::string sent = c.sent;
    pa_ptr pa (make_pa (sent.data (), sent.size ()));

    // The checks below assume the respond function has been called before test_verify returns, and
    // ASSERT_TRUE stops the case if not.
    test_verify (context, nullptr, nullptr, &ticket, pa.get (), &cb, host.rock (), nullptr,
                 KdcHost::verify_respond, &host);

    ASSERT_TRUE (host.responded);
    EXPECT_EQ (host.code, c.code);
    if (c.e_data) {
      ASSERT_NE (host.e_data, nullptr);
      EXPECT_EQ (contents (host.e_data.get ()[0]), *c.e_data);
      EXPECT_EQ (host.e_data.get ()[1], nullptr);
    } else {
      EXPECT_EQ (host.e_data, nullptr);
    }
    EXPECT_EQ (host.cookie_out, c.cookie_set);
    EXPECT_EQ (host.indicators, c.indicators);
    EXPECT_EQ (ticket.flags, c.flags);
    // Every string fetched from the host must have been freed by the time the module responds.
    EXPECT_EQ (host.strings_outstanding, 0);
  }
}

// A failing host call is passed on as the answer; the ticket is never
// marked pre-authenticated after one.
TEST (KdcVerify, HostFailuresAreNotSuccess)
{
  // Each case makes one host call fail with ENOMEM, at a different step: the attribute lookup,
  // set_cookie on the err path, set_cookie on the 2rt path, or adding an indicator. The case
  // expects that code passed on with no e_data, no PRE_AUTH flag, and every fetched string freed.
  struct Case {
    const char *what;
    std::map<std::string, std::string> strings;
    krb5_error_code string_error, cookie_error, indicator_error;
  } cases[] = {
    { "attribute lookup fails", {}, ENOMEM, 0, 0 },
    { "cookie cannot be set for err", { { "err", "e" } }, 0, ENOMEM, 0 },
    { "cookie cannot be set for 2rt", { { "2rt", "r" } }, 0, ENOMEM, 0 },
    { "indicator cannot be added", {}, 0, 0, ENOMEM },
  };
  Context context;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    KdcHost host;
    host.strings = c.strings;
    // "method-data" puts each request on the answer path, so without an induced failure the "a"
    // element would be accepted.
    host.cookie_in = "method-data";
    host.string_error = c.string_error;
    host.cookie_error = c.cookie_error;
    host.indicator_error = c.indicator_error;
    auto cb = KdcHost::callbacks ();
    krb5_enc_tkt_part ticket {};
    pa_ptr pa (make_pa ("a", 1));

    test_verify (context, nullptr, nullptr, &ticket, pa.get (), &cb, host.rock (), nullptr,
                 KdcHost::verify_respond, &host);

    ASSERT_TRUE (host.responded);
    EXPECT_EQ (host.code, ENOMEM);
    EXPECT_EQ (host.e_data, nullptr);
    EXPECT_EQ (ticket.flags, 0);
    EXPECT_EQ (host.strings_outstanding, 0);
  }
}

using KeyPtr = std::unique_ptr<krb5_keyblock, void (*) (krb5_keyblock *)>;

// A fresh random reply key.
KeyPtr
random_key (krb5_context context)
{
  // Allocates the keyblock for AES256 with no key bytes yet; krb5_c_make_random_key then fills in
  // random key material.
  krb5_keyblock *random = nullptr;
  if (krb5_init_keyblock (context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, 0, &random) != 0)
    throw std::runtime_error ("krb5_init_keyblock");
  // The pointer is wrapped before the key is made, so a throw from krb5_c_make_random_key still
  // frees the block. The deleter makes its own context because the free call needs one, and the
  // caller's context may already be gone.
  KeyPtr key (random, [] (krb5_keyblock *k) {
    Context c;
    krb5_free_keyblock (c, k);
  });
  if (krb5_c_make_random_key (context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, key.get ()) != 0)
    throw std::runtime_error ("krb5_c_make_random_key");
  return key;
}

// With a client key, edata must encrypt the "teststring" attribute, or "no attr" without it. With
// no key, the contents are plainly "no key". Every case must answer code 0 with a -123 element,
// leave the cookie "method-data" and free the fetched strings.
TEST (KdcEdata, OffersMethodDataInTheReplyKey)
{
  Context context;
  KeyPtr key = random_key (context);

  struct Case {
    const char *what;
    bool have_key;
    std::map<std::string, std::string> strings;
    std::string plaintext;  // what the element decrypts to, or its contents without a key
  } cases[] = {
    { "teststring", true, { { "teststring", "hello there" } }, "hello there" },
    { "no teststring", true, {}, "no attr" },
    { "no reply key", false, { { "teststring", "hello" } }, "no key" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    KdcHost host;
    host.strings = c.strings;
    // This copies the keyblock struct, so its contents still point into `key`. `key` outlives
    // every host in the loop.
    if (c.have_key)
      host.key = *key;
    auto cb = KdcHost::callbacks ();
    test_edata (context, nullptr, &cb, host.rock (), nullptr, -123, KdcHost::edata_respond, &host);

    ASSERT_TRUE (host.responded);
    EXPECT_EQ (host.code, 0);
    ASSERT_NE (host.edata_element, nullptr);
    EXPECT_EQ (host.edata_element->pa_type, -123);
    EXPECT_EQ (host.cookie_out, "method-data");
    EXPECT_EQ (host.strings_outstanding, 0);
    if (!c.have_key) {
      EXPECT_EQ (contents (host.edata_element.get ()), c.plaintext);
      continue;
    }
    // Rebuilds the encrypted data from the element's bytes with kvno 0, the element's bytes being
    // the whole ciphertext.
    krb5_enc_data enc {};
    enc.enctype = key->enctype;
    enc.ciphertext.length = host.edata_element->length;
    enc.ciphertext.data = reinterpret_cast<char *> (host.edata_element->contents);
    // A buffer as long as the ciphertext always holds the plaintext. krb5_c_decrypt shortens
    // plain.length to the real plaintext size.
    std::vector<char> buffer (enc.ciphertext.length);
    krb5_data plain {};
    plain.length = static_cast<unsigned int> (buffer.size ());
    plain.data = buffer.data ();
    // Decryption succeeds only if the module encrypted with this same key and key usage 1024.
    ASSERT_EQ (krb5_c_decrypt (context, key.get (), 1024, nullptr, &enc, &plain), 0);
    EXPECT_EQ (std::string (plain.data, plain.length), c.plaintext);
  }
}

// The client's request record and everything test_process needs around
// it, answering with `reply_key`.
class ClientRequest {
 public:
  // Sets indicators to "a b", so an accepted answer sends "a b", and creates the request record.
  // settings_ is declared before modreq_, and the destructor body releases modreq_ first. The
  // record is therefore always freed while its module data still exists. If test_request_init
  // leaves modreq_ null, the constructor throws and the settings are still released.
  ClientRequest (krb5_context context, krb5_keyblock *reply_key)
      : context_ (context), settings_ (context), cb_ (ClientHost::callbacks (3))
  {
    settings_.option ("indicators", "a b");
    test_request_init (context_, settings_.moddata (), &modreq_);
    if (!modreq_)
      throw std::runtime_error ("test_request_init");
    host_.reply_key = reply_key;
  }
  ~ClientRequest () { test_request_fini (context_, settings_.moddata (), modreq_); }
  ClientRequest (const ClientRequest &) = delete;
  ClientRequest &operator= (const ClientRequest &) = delete;

  // Passes `pa` as the element from the KDC, with every other optional input null.
  krb5_error_code process (krb5_pa_data *pa, krb5_pa_data ***out)
  {
    return test_process (context_, settings_.moddata (), modreq_, nullptr, &cb_, host_.rock (),
                         nullptr, nullptr, nullptr, pa, nullptr, nullptr, out);
  }
  // Reads the module's flag telling whether the request has entered its second round trip.
  bool second_round_trip () const
  {
    return reinterpret_cast<test_request_progress *> (modreq_)->second_round_trip;
  }

 private:
  krb5_context context_;
  ClientSettings settings_;
  krb5_clpreauth_callbacks_st cb_;
  ClientHost host_;
  krb5_clpreauth_modreq modreq_ = nullptr;
};

// Only method data that decrypts in the reply key is printed and answered;
// whatever else a KDC sends is an error for the library, and nothing is
// sent back.
TEST (ClientMethodData, DecryptsInTheReplyKeyOrFails)
{
  // Genuine method data is made by the KDC side itself, so the client is checked against real
  // ciphertext under the same key.
  Context context;
  KeyPtr key = random_key (context);
  KdcHost kdc;
  kdc.strings = { { "teststring", "hello" } };
  kdc.key = *key;
  auto kdc_cb = KdcHost::callbacks ();
  test_edata (context, nullptr, &kdc_cb, kdc.rock (), nullptr, -123, KdcHost::edata_respond, &kdc);
  ASSERT_NE (kdc.edata_element, nullptr);
  std::string genuine = contents (kdc.edata_element.get ());
  std::string tampered = genuine;
  // Flipping the low bit of the last byte must make the integrity check fail, even though the
  // length is unchanged.
  tampered.back () ^= 1;

  struct Case {
    const char *what;
    std::string sent;
    std::string printed;  // "" when the data must be refused
  } cases[] = {
    { "genuine", genuine, "hello\n" },
    { "one byte", "x", "" },
    { "shorter than a checksum", std::string (16, 'j'), "" },
    { "null bytes", std::string (64, '\0'), "" },
    { "tampered", tampered, "" },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // A new request per case, so the second-round flag starts false and only this case's outcome
    // can set it.
    ClientRequest request (context, key.get ());
    pa_ptr pa (make_pa (c.sent.data (), c.sent.size ()));
    krb5_pa_data **raw = nullptr;
    testing::internal::CaptureStdout ();
    krb5_error_code ret = request.process (pa.get (), &raw);
    EXPECT_EQ (testing::internal::GetCapturedStdout (), c.printed);
    PaList out (raw);
    // A case counts as accepted exactly when it expects printed text. Acceptance must return 0,
    // set the second-round flag and send the configured "a b"; refusal must do none of these.
    bool accepted = !c.printed.empty ();
    EXPECT_EQ (ret == 0, accepted) << ret;
    EXPECT_EQ (request.second_round_trip (), accepted);
    if (accepted) {
      ASSERT_NE (out, nullptr);
      EXPECT_EQ (contents (out.get ()[0]), "a b");
    } else {
      EXPECT_EQ (out, nullptr);
    }
  }
}

// Bytes of address space this process uses.
rlim_t
address_space_in_use ()
{
  // The first field of statm is the process's total size in pages; multiplying by the page size
  // gives bytes. If the file cannot be read, pages stay 0 and the result is 0.
  std::ifstream statm ("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t> (sysconf (_SC_PAGESIZE));
}

// Method data too long for the memory left is refused with ENOMEM instead
// of ending the program.
TEST (ClientMethodDataDeathTest, NoMemoryForTheDataIsAnError)
{
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP () << "the address checker's operator new aborts instead of throwing when memory "
                   "runs out";
#endif
  Context context;
  KeyPtr key = random_key (context);
  ClientRequest request (context, key.get ());
  // Readable contents that cost no memory: zero pages, never written.
  constexpr std::size_t kLength = std::size_t (256) << 20;
  // A read-only, anonymous, unreserved mapping reads as zeros and is never written, so the 256 MiB
  // element takes address space but almost no memory.
  void *block =
      mmap (nullptr, kLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE (block, MAP_FAILED);
  krb5_pa_data pa {};
  pa.magic = KV5M_PA_DATA;
  pa.pa_type = -123;
  // 256 << 20 is 268435456, which fits the element's unsigned length field.
  pa.length = kLength;
  pa.contents = static_cast<krb5_octet *> (block);

  // EXPECT_EXIT runs the block in a child process, so the lowered RLIMIT_AS never reaches other
  // tests. The limit is what is already in use, mapping included, plus 64 MiB, so no allocation
  // near the element's 256 MiB can succeed. Exit 2 means the limit could not be set, 1 means a
  // wrong result and 0 means success. std::_Exit skips destructors, so the exit status comes only
  // from this check.
  EXPECT_EXIT (
      {
        rlimit limit {};
        getrlimit (RLIMIT_AS, &limit);
        limit.rlim_cur = address_space_in_use () + (rlim_t (64) << 20);
        if (setrlimit (RLIMIT_AS, &limit) != 0)
          std::_Exit (2);
        krb5_pa_data **raw = nullptr;
        krb5_error_code ret = request.process (&pa, &raw);
        std::_Exit (ret == ENOMEM && !raw && !request.second_round_trip () ? 0 : 1);
      },
      ::testing::ExitedWithCode (0), "");
  // The child worked on its own copy of the mapping; the parent's mapping is released only here,
  // after the child has finished.
  munmap (block, kLength);
}

}  // namespace
