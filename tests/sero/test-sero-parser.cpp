// The parser: which data yields which certificates, in which order, and
// how data without certificates fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sero.h"
#include "sero-fixtures.h"

namespace {

using serotest::fixture;

// Gathers what the "parsed" handler saw and what the parse call reported, so a test compares whole
// runs; the error fields stay 0 and empty when no GError was set.
struct Parsed {
  gboolean ok = FALSE;
  std::vector<std::string> labels;  // CKA_LABEL of each item
  std::vector<std::string> values;  // CKA_VALUE of each item
  GQuark error_domain = 0;
  int error_code = 0;
  std::string error_message;
};

// How the items of other kinds than certificates show among the labels.
std::string
class_name (gulong klass)
{
  // The default case prints the number, so an unexpected class still shows up, and fails, in the
  // label list.
  switch (klass) {
    case CKO_PRIVATE_KEY: return "[private key]";
    case CKO_PUBLIC_KEY: return "[public key]";
    case TABO_CLASS_CERTIFICATE_REQUEST: return "[request]";
    case TABO_CLASS_REVOCATION_LIST: return "[revocation list]";
    case TABO_CLASS_PKCS12_ARCHIVE: return "[PKCS #12]";
    default: return "[class " + std::to_string (klass) + "]";
  }
}

// Runs once for each item the parser announces: items of other classes add only a bracketed class
// name to labels, certificates add their DER to values and their CKA_LABEL, or "(none)", to
// labels.
void
on_parsed (SeroParser *parser, gpointer data)
{
  auto *parsed = static_cast<Parsed *> (data);
  TaboAttributes *attrs = sero_parser_get_parsed_attributes (parser);
  ASSERT_NE (attrs, nullptr);
  // type starts at 99 so that a CKA_CERTIFICATE_TYPE the lookup never writes cannot pass as
  // CKC_X_509.
  gulong klass = 0, type = 99;
  EXPECT_TRUE (tabo_attributes_find_ulong (attrs, CKA_CLASS, &klass));
  const TaboAttribute *value = tabo_attributes_find (attrs, CKA_VALUE);
  if (klass != CKO_CERTIFICATE) {
    // Nothing a certificate could be built from.
    EXPECT_EQ (value, nullptr);
    parsed->labels.push_back (class_name (klass));
    return;
  }
  EXPECT_TRUE (tabo_attributes_find_ulong (attrs, CKA_CERTIFICATE_TYPE, &type));
  EXPECT_EQ (type, CKC_X_509);
  ASSERT_NE (value, nullptr);
  EXPECT_EQ (value->type, CKA_VALUE);
  // The value is copied with its explicit length, because DER can hold zero bytes that a C string
  // would cut at.
  parsed->values.emplace_back (reinterpret_cast<char *> (value->value), value->length);
  const TaboAttribute *label = tabo_attributes_find (attrs, CKA_LABEL);
  parsed->labels.emplace_back (
      label ? std::string (reinterpret_cast<char *> (label->value), label->length) : "(none)");
}

// Runs one fresh parser over data; the handler writes into the local Parsed through the user-data
// pointer, which is valid only during this call, so the parser is unreferenced before returning.
Parsed
parse (const std::string &data)
{
  Parsed parsed;
  SeroParser *parser = sero_parser_new ();
  g_signal_connect (parser, "parsed", G_CALLBACK (on_parsed), &parsed);
  GBytes *bytes = serotest::bytes (data);
  GError *error = nullptr;
  parsed.ok = sero_parser_parse_bytes (parser, bytes, &error);
  if (error) {
    parsed.error_domain = error->domain;
    parsed.error_code = error->code;
    parsed.error_message = error->message;
    g_error_free (error);
  }
  // Attributes are only reachable while the "parsed" signal runs; once parsing has returned, the
  // getter must give nullptr.
  EXPECT_EQ (sero_parser_get_parsed_attributes (parser), nullptr)
      << "attributes outlive the emission";
  g_bytes_unref (bytes);
  g_object_unref (parser);
  return parsed;
}

// Only the first occurrence is replaced, and text without it comes back unchanged, so an edit such
// as "MII" to "M*I" touches one place only.
std::string
replace (std::string text, const std::string &from, const std::string &to)
{
  auto pos = text.find (from);
  if (pos != std::string::npos)
    text.replace (pos, from.size (), to);
  return text;
}

// A '\r' goes before each '\n'; text that already has CRLF ends would get "\r\r\n".
std::string
crlf (const std::string &text)
{
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// A certificate's DER with the PEM begin marker written into its signature,
// which no reader checks.
std::string
der_holding_pem_marker ()
{
  std::string der = fixture ("rsa-2048.der");
  const std::string marker = "-----BEGIN ";
  // Overwrites bytes starting 40 from the end, so the DER keeps its length and structure and still
  // parses, while it now holds the text a PEM scan looks for.
  der.replace (der.size () - 40, marker.size (), marker);
  return der;
}

// A DER bundle whose second certificate is damaged: its tbsCertificate
// is tagged as an OCTET STRING, which still reads as DER.
std::string
damaged_bundle ()
{
  std::string der = fixture ("bundle.p7b.der");
  // The second block is found by searching for "-----BEGIN" from index 1, which skips the first
  // block's marker at index 0.
  const std::string second = serotest::pem_to_der (
      fixture ("three.pem").substr (fixture ("three.pem").find ("-----BEGIN", 1)));
  const auto at = der.find (second);
  EXPECT_NE (at, std::string::npos);
  // at + 4 assumes the certificate's outer header takes four bytes (tag, 0x82 and two length
  // bytes), so the byte there is the tbsCertificate tag.
  der[at + 4] = '\x04';  // the tbsCertificate SEQUENCE becomes an OCTET STRING
  return der;
}

// Labels come in emission order, and bracketed entries stand for items that are not certificates,
// so mixed data also checks where keys, requests and bundles fall among certificates.
TEST (SeroParser, FindsEveryCertificateInOrder)
{
  const std::string rsa = fixture ("rsa-2048.pem");
  struct Case {
    const char *what;
    std::string data;
    std::vector<std::string> labels;
  } cases[] = {
    { "one PEM certificate", rsa, { "RSA Test" } },
    { "bare DER", fixture ("rsa-2048.der"), { "RSA Test" } },
    { "bare DER holding the PEM marker", der_holding_pem_marker (), { "RSA Test" } },
    { "three PEM blocks", fixture ("three.pem"), { "First", "Second", "Third" } },
    { "a key block, then a certificate",
      fixture ("key-and-cert.pem"),
      { "[private key]", "Keyed" } },
    { "PEM bundle", fixture ("bundle.p7b"), { "First", "Second", "Third" } },
    { "DER bundle", fixture ("bundle.p7b.der"), { "First", "Second", "Third" } },
    { "a bundle between certificates",
      rsa + fixture ("bundle.p7b") + rsa,
      { "RSA Test", "First", "Second", "Third", "RSA Test" } },
    { "PEM request", fixture ("request.csr"), { "[request]" } },
    { "DER request", fixture ("request.csr.der"), { "[request]" } },
    { "PEM PKCS #8 key", fixture ("key-pkcs8.pem"), { "[private key]" } },
    { "DER PKCS #8 key", fixture ("key-pkcs8.der"), { "[private key]" } },
    { "PEM PKCS #1 key", fixture ("key-pkcs1.pem"), { "[private key]" } },
    { "DER PKCS #1 key", fixture ("key-pkcs1.der"), { "[private key]" } },
    { "PEM SEC 1 key", fixture ("key-sec1.pem"), { "[private key]" } },
    { "DER SEC 1 key", fixture ("key-sec1.der"), { "[private key]" } },
    { "PEM encrypted key", fixture ("key-encrypted.pem"), { "[private key]" } },
    { "DER encrypted key", fixture ("key-encrypted.der"), { "[private key]" } },
    { "PEM public key", fixture ("public-key.pem"), { "[public key]" } },
    { "DER public key", fixture ("public-key.der"), { "[public key]" } },
    { "PEM revocation list", fixture ("revoked.crl"), { "[revocation list]" } },
    { "DER revocation list", fixture ("revoked.crl.der"), { "[revocation list]" } },
    { "PKCS #12 archive", fixture ("archive.p12"), { "[PKCS #12]" } },
    { "text around the blocks", "Subject: someone\n" + rsa + "trailing words\n", { "RSA Test" } },
    { "CRLF line ends", crlf (rsa), { "RSA Test" } },
    { "header lines before the base64 text",
      replace (rsa, "-----\n", "-----\nComment: made for a test\n\n"),
      { "RSA Test" } },
    { "X509 CERTIFICATE label",
      replace (replace (rsa, "BEGIN CERTIFICATE", "BEGIN X509 CERTIFICATE"), "END CERTIFICATE",
               "END X509 CERTIFICATE"),
      { "RSA Test" } },
    { "trusted certificate", fixture ("trusted.pem"), { "EC P-256" } },
    { "subject without a common name", fixture ("no-cn.pem"), { "(none)" } },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    Parsed parsed = parse (c.data);
    EXPECT_TRUE (parsed.ok) << parsed.error_message;
    EXPECT_EQ (parsed.labels, c.labels);
  }
}

// CKA_VALUE must be the certificate's DER whatever the input form: PEM, DER, a bundle, or a
// trusted certificate with trust data after it.
TEST (SeroParser, ValueIsTheCertificateDer)
{
  const std::string der = fixture ("rsa-2048.der");
  EXPECT_EQ (parse (fixture ("rsa-2048.pem")).values, std::vector<std::string> { der });
  EXPECT_EQ (parse (der).values, std::vector<std::string> { der });
  // A bundle's certificates are those it was made of.
  EXPECT_EQ (parse (fixture ("bundle.p7b.der")).values, parse (fixture ("three.pem")).values);
  // The trust settings after a trusted certificate are not part of it.
  const std::string plain = serotest::pem_to_der (fixture ("ec-p256.pem"));
  EXPECT_EQ (parse (fixture ("trusted.pem")).values, std::vector<std::string> { plain });
}

// Rows choose the code: SERO_ERROR_UNRECOGNIZED where the data matches no form the parser reads,
// SERO_ERROR_FAILURE where it starts as a known form but is cut, damaged or holds the wrong
// content. Every failure carries SERO_DATA_ERROR and a message.
TEST (SeroParser, DataWithoutCertificatesFails)
{
  const std::string rsa = fixture ("rsa-2048.pem");
  const std::string der = fixture ("rsa-2048.der");
  struct Case {
    const char *what;
    std::string data;
    int code;
  } cases[] = {
    { "empty data", "", SERO_ERROR_UNRECOGNIZED },
    { "plain text", "hello, world\n", SERO_ERROR_UNRECOGNIZED },
    { "DER cut short by one byte", der.substr (0, der.size () - 1), SERO_ERROR_FAILURE },
    { "the first 200 bytes of DER", der.substr (0, 200), SERO_ERROR_FAILURE },
    { "DER cut within its headers", der.substr (0, 6), SERO_ERROR_FAILURE },
    { "DER with a byte after it", der + '\0', SERO_ERROR_FAILURE },
    { "cut DER holding the PEM marker", der_holding_pem_marker ().substr (0, der.size () - 20),
      SERO_ERROR_FAILURE },
    { "text that starts with zeros", "0000 0000\n", SERO_ERROR_UNRECOGNIZED },
    { "BER with an indefinite length", serotest::indefinite_length (der), SERO_ERROR_UNRECOGNIZED },
    { "DER of something else", std::string ("\x30\x03\x02\x01\x05", 5), SERO_ERROR_UNRECOGNIZED },
    { "a bundle cut short", fixture ("bundle.p7b.der").substr (0, 700), SERO_ERROR_FAILURE },
    { "a bundle with a damaged certificate", damaged_bundle (), SERO_ERROR_FAILURE },
    { "a PEM bundle of something else",
      replace (replace (fixture ("public-key.pem"), "BEGIN PUBLIC KEY", "BEGIN PKCS7"),
               "END PUBLIC KEY", "END PKCS7"),
      SERO_ERROR_FAILURE },
    { "base64 with a stray character", replace (rsa, "MII", "M*I"), SERO_ERROR_FAILURE },
    { "base64 cut short", replace (rsa, "MII", "MI"), SERO_ERROR_FAILURE },
    { "no end line", rsa.substr (0, rsa.find ("-----END")), SERO_ERROR_FAILURE },
    { "a public key relabelled as a certificate",
      replace (replace (fixture ("public-key.pem"), "BEGIN PUBLIC KEY", "BEGIN CERTIFICATE"),
               "END PUBLIC KEY", "END CERTIFICATE"),
      SERO_ERROR_FAILURE },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    Parsed parsed = parse (c.data);
    EXPECT_FALSE (parsed.ok);
    // Failing data must not announce any certificate before the error, not even the good ones that
    // come earlier in it.
    EXPECT_TRUE (parsed.values.empty ()) << "items were announced for failing data";
    EXPECT_EQ (parsed.error_domain, SERO_DATA_ERROR);
    EXPECT_EQ (parsed.error_code, c.code) << parsed.error_message;
    EXPECT_FALSE (parsed.error_message.empty ());
  }
  // Bindings and log readers see the domain by its name.
  EXPECT_STREQ (g_quark_to_string (SERO_DATA_ERROR), "sero-data-error");
}

TEST (SeroParser, DamagedDerSaysSo)
{
  const std::string der = fixture ("rsa-2048.der");
  // The message is compared in full, so it must not carry byte offsets or other detail.
  EXPECT_EQ (parse (der.substr (0, 200)).error_message,
             "The certificate data is damaged or cut short");
}

TEST (SeroParser, DamagedBlockAmongGoodOnesFailsWholeAndNamesTheBlock)
{
  const std::string three = fixture ("three.pem");
  auto second = three.find ("-----BEGIN", 1);
  std::string damaged = three;
  // "!" goes at the start of the line after the second block's BEGIN line, so only that block's
  // base64 is damaged.
  damaged.insert (three.find ('\n', second) + 1, "!");
  Parsed parsed = parse (damaged);
  EXPECT_FALSE (parsed.ok);
  EXPECT_TRUE (parsed.values.empty ());
  // The whole parse fails, even the intact first block is withheld, and blocks are counted from 1
  // in the message.
  EXPECT_EQ (parsed.error_message,
             "The certificate in PEM block 2 is damaged: characters that are not base64 text");
}

// Counts its calls and drops the caller's only reference while the signal is still being emitted.
void
drop_parser (SeroParser *parser, gpointer data)
{
  *static_cast<int *> (data) += 1;
  g_object_unref (parser);
  // The parse call holds its own reference until it returns.
  EXPECT_TRUE (SERO_IS_PARSER (parser));
}

// The handler drops the only reference this test holds, so the test never unrefs the parser
// itself; nullptr for the GError is allowed.
TEST (SeroParser, HandlerMayDropTheLastReference)
{
  SeroParser *parser = sero_parser_new ();
  int calls = 0;
  GBytes *data = serotest::bytes (fixture ("rsa-2048.pem"));
  g_signal_connect (parser, "parsed", G_CALLBACK (drop_parser), &calls);
  EXPECT_TRUE (sero_parser_parse_bytes (parser, data, nullptr));
  EXPECT_EQ (calls, 1);
  g_bytes_unref (data);
}

// add_data must store a copy, so later changes to the source buffer don't show; adding the same
// type again replaces the value, keeping the count at 1.
TEST (TaboAttributes, StoresCopiesAndReplacesByType)
{
  TaboAttributes *attrs = tabo_attributes_new ();
  std::string value = "abc";
  tabo_attributes_add_data (attrs, CKA_VALUE, value.data (), value.size ());
  value[0] = 'X';
  const TaboAttribute *found = tabo_attributes_find (attrs, CKA_VALUE);
  ASSERT_NE (found, nullptr);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (found->value), found->length), "abc");
  tabo_attributes_add_data (attrs, CKA_VALUE, "de", 2);
  EXPECT_EQ (tabo_attributes_count (attrs), 1u);
  found = tabo_attributes_find (attrs, CKA_VALUE);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (found->value), found->length), "de");
  EXPECT_EQ (tabo_attributes_find (attrs, CKA_LABEL), nullptr);
  gulong number = 0;
  // find_ulong must refuse a value whose length is not that of a gulong instead of reading past
  // it.
  EXPECT_FALSE (tabo_attributes_find_ulong (attrs, CKA_VALUE, &number))
      << "a 2-byte value is no ulong";
  tabo_attributes_unref (attrs);
}

}  // namespace
