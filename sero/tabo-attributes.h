// Attribute sets: a list of typed values, each typed by a PKCS #11
// attribute number, as the certificate parser hands them out.
#pragma once

#include <glib-object.h>

#include "sero-export.h"

G_BEGIN_DECLS

#ifndef CKA_CLASS
#define CKA_CLASS 0x00UL
#endif
#ifndef CKA_LABEL
#define CKA_LABEL 0x03UL
#endif
#ifndef CKA_VALUE
#define CKA_VALUE 0x11UL
#endif
#ifndef CKA_CERTIFICATE_TYPE
#define CKA_CERTIFICATE_TYPE 0x80UL
#endif
#ifndef CKO_CERTIFICATE
#define CKO_CERTIFICATE 0x01UL
#endif
#ifndef CKO_PUBLIC_KEY
#define CKO_PUBLIC_KEY 0x02UL
#endif
#ifndef CKO_PRIVATE_KEY
#define CKO_PRIVATE_KEY 0x03UL
#endif
/**
 * CKO_VENDOR_DEFINED: (skip)
 */
#ifndef CKO_VENDOR_DEFINED
#define CKO_VENDOR_DEFINED 0x80000000UL
#endif
/* Classes of the items the parser recognises that have none of their own
 * among the standard ones. The introspection scanner reads neither the
 * vendor bit nor the unsigned suffix, so the cast gives it the type and
 * the annotations the values. */
/**
 * TABO_CLASS_CERTIFICATE_REQUEST: (value 2147507713)
 */
#define TABO_CLASS_CERTIFICATE_REQUEST ((gulong)(CKO_VENDOR_DEFINED | 0x5e01UL))
/**
 * TABO_CLASS_REVOCATION_LIST: (value 2147507714)
 */
#define TABO_CLASS_REVOCATION_LIST ((gulong)(CKO_VENDOR_DEFINED | 0x5e02UL))
/**
 * TABO_CLASS_PKCS12_ARCHIVE: (value 2147507715)
 */
#define TABO_CLASS_PKCS12_ARCHIVE ((gulong)(CKO_VENDOR_DEFINED | 0x5e03UL))
#ifndef CKC_X_509
#define CKC_X_509 0x00UL
#endif

/**
 * TaboAttribute:
 * @type: the attribute number
 * @value: (array length=length): the value
 * @length: the length of @value
 *
 * One typed value of a set.
 */
typedef struct {
  gulong type;
  guchar *value;
  gulong length;
} TaboAttribute;

typedef struct _TaboAttributes TaboAttributes;

#define TABO_TYPE_ATTRIBUTES (tabo_attributes_get_type ())
SERO_EXPORT GType tabo_attributes_get_type (void);

/**
 * tabo_attributes_new: (constructor)
 *
 * Returns: (transfer full): a new, empty set with one reference
 */
SERO_EXPORT TaboAttributes *tabo_attributes_new (void);
/**
 * tabo_attributes_ref: (skip)
 */
SERO_EXPORT TaboAttributes *tabo_attributes_ref (TaboAttributes *attrs);
/**
 * tabo_attributes_unref: (skip)
 */
SERO_EXPORT void tabo_attributes_unref (gpointer attrs);

/**
 * tabo_attributes_add_data:
 * @value: (array length=length) (element-type guint8) (nullable): the value
 * @length: the length of @value
 *
 * Stores a copy of the value under the type, replacing any value of that
 * type. Pointers returned by the lookups stay valid until the set changes
 * or is released.
 */
SERO_EXPORT void tabo_attributes_add_data (TaboAttributes *attrs, gulong type, gconstpointer value,
                                           gsize length);
SERO_EXPORT void tabo_attributes_add_ulong (TaboAttributes *attrs, gulong type, gulong value);

/**
 * tabo_attributes_find:
 *
 * Returns: (transfer none) (nullable): the attribute of that type, owned
 *   by the set, or %NULL
 */
SERO_EXPORT const TaboAttribute *tabo_attributes_find (TaboAttributes *attrs, gulong type);
/**
 * tabo_attributes_find_ulong:
 * @value: (out) (optional): the value
 *
 * Returns: whether the set holds a number of that type
 */
SERO_EXPORT gboolean tabo_attributes_find_ulong (TaboAttributes *attrs, gulong type, gulong *value);
SERO_EXPORT guint tabo_attributes_count (TaboAttributes *attrs);
/**
 * tabo_attributes_at:
 *
 * Returns: (transfer none): the attribute at that index, owned by the set
 */
SERO_EXPORT const TaboAttribute *tabo_attributes_at (TaboAttributes *attrs, guint index);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TaboAttributes, tabo_attributes_unref)

G_END_DECLS
