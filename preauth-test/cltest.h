// Client half of the test mechanism: options that induce failures, and the
// answers to the KDC's method data, second-round requests and errors.
#pragma once

#include <krb5/clpreauth_plugin.h>

#include <optional>
#include <string>

// Per-context settings, filled from the application's pre-authentication
// options.
struct test_client_settings {
  // Unset is distinct from set to an empty text.
  std::optional<std::string> indicators;
  // Every flag defaults to FALSE, so a context whose application passes no options has all of them
  // off.
  krb5_boolean fail_optimistic = FALSE;
  krb5_boolean fail_2rt = FALSE;
  krb5_boolean fail_tryagain = FALSE;
  krb5_boolean disable_fallback = FALSE;
};

// Per-request progress.
struct test_request_progress {
  // Defaults to FALSE. The KDC half asks for a second round trip with
  // KRB5KDC_ERR_MORE_PREAUTH_DATA_REQUIRED after setting its "more" cookie.
  krb5_boolean second_round_trip = FALSE;
};

// The host pairs test_init with test_fini for the module data, and test_request_init with
// test_request_fini for each request's data.
krb5_error_code test_init (krb5_context context, krb5_clpreauth_moddata *moddata_out);
void test_fini (krb5_context context, krb5_clpreauth_moddata moddata);
void test_request_init (krb5_context context, krb5_clpreauth_moddata moddata,
                        krb5_clpreauth_modreq *modreq_out);
void test_request_fini (krb5_context context, krb5_clpreauth_moddata moddata,
                        krb5_clpreauth_modreq modreq);
// Called once for each attribute and value pair that the application sets as a pre-authentication
// option.
krb5_error_code test_gic_opt (krb5_context context, krb5_clpreauth_moddata moddata,
                              krb5_get_init_creds_opt *opt, const char *attr, const char *value);
// Lists returned through pa_data_out become the host's, which frees them with free(), so they have
// to be malloc blocks such as make_pa_list builds.
krb5_error_code test_process (krb5_context context, krb5_clpreauth_moddata moddata,
                              krb5_clpreauth_modreq modreq, krb5_get_init_creds_opt *opt,
                              krb5_clpreauth_callbacks cb, krb5_clpreauth_rock rock,
                              krb5_kdc_req *request, krb5_data *encoded_request_body,
                              krb5_data *encoded_previous_request, krb5_pa_data *pa_data,
                              krb5_prompter_fct prompter, void *prompter_data,
                              krb5_pa_data ***pa_data_out);
// The KDC half answers an "err" attribute with KRB5KDC_ERR_ETYPE_NOSUPP and that attribute as
// e-data, and it accepts a later request whose contents are "tryagain".
krb5_error_code test_tryagain (krb5_context context, krb5_clpreauth_moddata moddata,
                               krb5_clpreauth_modreq modreq, krb5_get_init_creds_opt *opt,
                               krb5_clpreauth_callbacks cb, krb5_clpreauth_rock rock,
                               krb5_kdc_req *request, krb5_data *encoded_request_body,
                               krb5_data *encoded_previous_request, krb5_preauthtype pa_type,
                               krb5_error *error, krb5_pa_data **error_padata,
                               krb5_prompter_fct prompter, void *prompter_data,
                               krb5_pa_data ***pa_data_out);

// Unmangled so that the host finds it by the clpreauth_<name>_initvt pattern for the name "test".
extern "C" krb5_error_code clpreauth_test_initvt (krb5_context context, int maj_ver, int min_ver,
                                                  krb5_plugin_vtable vtable);
