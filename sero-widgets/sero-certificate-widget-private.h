// What the certificate widget's sources share inside the library.
#pragma once

#include "sero-certificate-widget.h"
#include "sero-section.h"

G_BEGIN_DECLS

/* Adds a new section to the widget: among the always visible ones when
 * important, else among those behind the reveal button. Returns it,
 * owned by the widget. */
SeroSection *_sero_certificate_widget_add_section (SeroCertificateWidget *self, const gchar *title,
                                                   gboolean important);

/* Stores the certificate the widget shows, without filling the widget: the
 * widget takes a reference of its own (the caller keeps theirs), releases
 * the old one, and notifies "certificate" when it changed. */
void _sero_certificate_widget_store_certificate (SeroCertificateWidget *self,
                                                 SeroCertificate *certificate);

G_END_DECLS

/* A new label for one value: right-aligned, selectable, wrapping between
 * words and, where a word does not fit, inside it; a very long value is
 * cut (see _sero_value_text). NULL gives an empty label. */
GtkWidget *create_value_label (const gchar *text);
