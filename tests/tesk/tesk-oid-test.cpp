// The OID information table: names, descriptions and flags by quark.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log-capture.h"
#include "tesk-oid.h"
#include "text-of.h"

namespace {

using teskmodules::q;
using teskmodules::text;

TEST (TeskOid, Lookups)
{
  struct Case {
    const char *oid;
    const char *name;
    const char *description;
    guint flags;
  } cases[] = {
    { "2.5.4.3", "CN", "Common Name", 3 },
    { "2.5.4.6", "C", "Country", 1 },
    { "2.5.4.10", "O", "Organization", 3 },
    { "0.9.2342.19200300.100.1.25", "DC", "Domain Component", 1 },
    { "0.9.2342.19200300.100.1.1", "UID", "User ID", 3 },
    { "1.2.840.113549.1.9.1", "EMAIL", "Email Address", 1 },
    { "1.2.840.113549.1.9.7", nullptr, nullptr, 3 },
    { "1.2.840.113549.1.9.20", nullptr, nullptr, 1 },
    { "1.2.643.100.5", "OGRNIP", "OGRNIP", 1 },
    { "1.2.840.113549.1.1.5", "sha1WithRSAEncryption", "SHA1 with RSA", 0 },
    { "1.2.840.10045.4.3.2", "sha256WithECDSA", "SHA256 with ECDSA", 0 },
    { "1.2.643.7.1.1.3.3", "signwithdigest-gost-3410-2012-512",
      "GOST R 34.11-2012/512 with GOST R 34.10-2012 512-bit curve", 0 },
    { "1.3.6.1.5.5.7.3.1", nullptr, "Server Authentication", 0 },
    { "1.3.6.1.5.5.7.3.8", nullptr, "Time Stamping", 0 },
    // Not in the table: the dotted text stands for name and description.
    { "2.5.29.35", "2.5.29.35", "2.5.29.35", 0 },
    { "2.5.4.41", "2.5.4.41", "2.5.4.41", 0 },
  };
  for (const Case &c : cases) {
    // Labels every failure in this iteration with the OID, so a mismatch shows which case failed.
    SCOPED_TRACE (c.oid);
    EXPECT_EQ (text (tesk_oid_get_name (q (c.oid))), text (c.name));
    EXPECT_EQ (text (tesk_oid_get_description (q (c.oid))), text (c.description));
    // Flags are compared as plain numbers, so a case fails if a flag is added to or removed from
    // an OID in the table.
    EXPECT_EQ (tesk_oid_get_flags (q (c.oid)), c.flags);
  }
}

TEST (TeskOid, PrintableAndChoiceFlagsAgree)
{
  // Every OID marked as a choice is also printable: a choice flag alone
  // would make the name code pick an alternative of a value it never
  // decodes.
  const char *oids[] = { "2.5.4.3",
                         "2.5.4.4",
                         "2.5.4.7",
                         "2.5.4.8",
                         "2.5.4.9",
                         "2.5.4.10",
                         "2.5.4.11",
                         "2.5.4.12",
                         "2.5.4.42",
                         "2.5.4.43",
                         "2.5.4.44",
                         "2.5.4.65",
                         "0.9.2342.19200300.100.1.1",
                         "1.2.840.113549.1.9.7" };
  for (const char *oid : oids) {
    guint flags = tesk_oid_get_flags (q (oid));
    // The comparison is with the exact pair, so an OID that also carried any other flag would fail
    // here too.
    EXPECT_EQ (flags, guint (TESK_OID_PRINTABLE | TESK_OID_IS_CHOICE)) << oid;
  }
}

TEST (TeskOid, ConcurrentFirstLookups)
{
  // Threads race for the first lookup; every one must see a filled table.
  std::vector<std::thread> threads;
  // Every slot starts at 99 rather than at a value a lookup could give, so a thread that never
  // stored its result fails the check against 3.
  std::vector<guint> flags (8, 99);
  for (size_t i = 0; i < flags.size (); ++i)
    threads.emplace_back ([&flags, i] { flags[i] = tesk_oid_get_flags (q ("2.5.4.11")); });
  // The joins come before any slot is read; this makes every thread's write visible to the checks
  // below.
  for (auto &t : threads)
    t.join ();
  for (guint f : flags)
    EXPECT_EQ (f, 3u);
}

TEST (TeskOid, ZeroQuark)
{
  // The capture collects what the three guarded calls log; their criticals are then read back in
  // call order.
  teskmodules::LogCapture log;
  // Quark 0 is GLib's "no quark". Each getter rejects it with a precondition check and returns
  // null or 0 instead of looking it up.
  EXPECT_EQ (tesk_oid_get_name (0), nullptr);
  EXPECT_EQ (tesk_oid_get_description (0), nullptr);
  EXPECT_EQ (tesk_oid_get_flags (0), 0u);
  auto criticals = log.at (G_LOG_LEVEL_CRITICAL);
  // ASSERT rather than EXPECT, so that the three indexed reads below never go past the end of the
  // list.
  ASSERT_EQ (criticals.size (), 3u);
  EXPECT_EQ (criticals[0], "tesk_oid_get_name: assertion 'oid' failed");
  EXPECT_EQ (criticals[1], "tesk_oid_get_description: assertion 'oid' failed");
  EXPECT_EQ (criticals[2], "tesk_oid_get_flags: assertion 'oid' failed");
}

}  // namespace
