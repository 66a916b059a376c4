#!/usr/bin/python3
# The parser as a binding sees it: through the introspection data of
# libsero-4 and libtabo-2, a "parsed" handler reads each item's class,
# label and DER encoding, and failures arrive as exceptions of the
# parser's error domain.
# Usage: test-sero-introspection.py DATADIR (the tests' fixture folder)
import base64
import os
import re
import sys
import unittest

import gi

gi.require_version('Sero', '4.0')
gi.require_version('Tabo', '2.0')
from gi.repository import GLib, Sero, Tabo  # noqa: E402

DATADIR = None


def fixture(name):
    with open(os.path.join(DATADIR, 'sero', name), 'rb') as f:
        return f.read()


def pem_contents(pem):
    """The DER of each block of PEM text, decoded here rather than by the
    parser."""
    blocks = re.findall(rb'-----BEGIN [^-]+-----\n(.*?)-----END', pem, re.S)
    return [base64.b64decode(b''.join(block.split())) for block in blocks]


class Item:
    """What a "parsed" handler read from the parser."""

    def __init__(self, attrs):
        self.attrs = attrs  # the binding's own reference
        found, self.kind = attrs.find_ulong(Tabo.CKA_CLASS)
        assert found, 'an item without a class'
        label = attrs.find(Tabo.CKA_LABEL)
        self.label = label.value.decode('utf-8') if label else None
        value = attrs.find(Tabo.CKA_VALUE)
        self.der = value.value if value else None

    def summary(self):
        return (self.kind, self.label, self.der)


def parse(data):
    """The items announced while parsing data, in order."""
    parser = Sero.Parser.new()
    items = []

    def on_parsed(emitter):
        attrs = emitter.get_parsed_attributes()
        assert attrs is not None, 'no attributes inside the emission'
        items.append(Item(attrs))

    parser.connect('parsed', on_parsed)
    try:
        ok = parser.parse_bytes(GLib.Bytes.new(data))
    finally:
        # The attributes are lent only for the length of an emission.
        assert parser.get_parsed_attributes() is None
    assert ok is True
    return items


class ParsedItems(unittest.TestCase):

    def test_each_item_is_announced_with_its_class_label_and_encoding(self):
        utf8, rsa = fixture('utf8-cn.pem'), fixture('rsa-2048.pem')
        cert = Tabo.CKO_CERTIFICATE
        cases = [
            # fixture data, what each emission reads
            ('two PEM certificates', utf8 + b'\n' + rsa,
             [(cert, 'Zoë Ünïcode', pem_contents(utf8)[0]),
              (cert, 'RSA Test', pem_contents(rsa)[0])]),
            ('a DER certificate', fixture('rsa-2048.der'),
             [(cert, 'RSA Test', fixture('rsa-2048.der'))]),
            ('a private key', fixture('key-pkcs8.pem'),
             [(Tabo.CKO_PRIVATE_KEY, None, None)]),
            ('a key before a certificate', fixture('key-and-cert.pem'),
             [(Tabo.CKO_PRIVATE_KEY, None, None),
              (cert, 'Keyed', pem_contents(fixture('key-and-cert.pem'))[1])]),
            ('a certificate request', fixture('request.csr.der'),
             [(Tabo.CLASS_CERTIFICATE_REQUEST, None, None)]),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                items = parse(data)
                self.assertEqual([item.summary() for item in items], expected)

    def test_certificates_carry_their_type(self):
        (item,) = parse(fixture('rsa-2048.der'))
        self.assertEqual(item.attrs.find_ulong(Tabo.CKA_CERTIFICATE_TYPE),
                         (True, Tabo.CKC_X_509))

    def test_attributes_kept_by_the_handler_outlive_the_emission(self):
        items = parse(fixture('three.pem'))
        self.assertEqual(len(items), 3)
        # Read again after the parser has dropped its own references.
        expected = pem_contents(fixture('three.pem'))
        self.assertEqual([item.attrs.find(Tabo.CKA_VALUE).value for item in items], expected)
        self.assertEqual([item.attrs.find(Tabo.CKA_LABEL).value for item in items],
                         [b'First', b'Second', b'Third'])

    def test_failures_raise_errors_of_the_parsers_domain(self):
        der = fixture('rsa-2048.der')
        cases = [
            ('text without certificates', b'nothing to see here\n',
             Sero.DataError.UNRECOGNIZED),
            ('a cut DER certificate', der[:len(der) // 2], Sero.DataError.FAILURE),
            ('a damaged PEM block', fixture('rsa-2048.pem').replace(b'M', b'*', 3),
             Sero.DataError.FAILURE),
        ]
        for name, data, code in cases:
            with self.subTest(name):
                parser = Sero.Parser.new()
                announced = []
                parser.connect('parsed', lambda p: announced.append(p))
                with self.assertRaises(GLib.Error) as raised:
                    parser.parse_bytes(GLib.Bytes.new(data))
                self.assertEqual(raised.exception.domain, 'sero-data-error')
                self.assertTrue(raised.exception.matches(Sero.data_error_quark(), code),
                                raised.exception)
                self.assertEqual(announced, [])

    def test_a_set_built_by_the_binding_keeps_bytes_past_a_nul(self):
        attrs = Tabo.Attributes.new()
        attrs.add_data(Tabo.CKA_LABEL, b'a\0b')
        self.assertEqual(attrs.find(Tabo.CKA_LABEL).value, b'a\0b')
        self.assertIsNone(attrs.find(Tabo.CKA_VALUE))
        self.assertEqual(attrs.find_ulong(Tabo.CKA_LABEL), (False, 0))


if __name__ == '__main__':
    DATADIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
