// The locale of the command-line programs: the whole locale taken from the
// environment and the package's message catalogue domain.
//
// A program sets it up at start (set_frame_locale), or puts that off until
// the first piece of work that depends on it (defer_frame_locale): setting
// the locale loads its files, which costs more than a whole short run that
// prints nothing. Everything in this library and in the programs that
// depends on the locale calls need_frame_locale first: message lookups
// (through _), diagnostics, quoting, help and version texts, answers read
// from the user and character classes of bytes outside ASCII.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets the whole locale from the environment, binds the package's text
// domain to its catalogue directory and makes it the default domain. Only
// the first call does this; errno is left as it was.
void set_frame_locale (void);

// Puts set_frame_locale off until need_frame_locale asks for it. Called at
// start instead of set_frame_locale.
void defer_frame_locale (void);

// Runs a deferred set_frame_locale now, if it has not run yet. Without a
// deferred set-up (or after it) this does nothing, so code that sets the
// locale itself keeps it. errno is left as it was.
void need_frame_locale (void);

// The translation of MSGID in the package's domain, looked up after
// need_frame_locale.
const char *frame_gettext (const char *msgid) __attribute__ ((format_arg (1)));

#ifdef __cplusplus
}

// The byte C as the argument of a character-class test (isblank, isspace,
// ...). ASCII bytes fall in the same classes in every locale, so only a
// byte outside ASCII has the locale set up first.
inline int
frame_ctype_byte (char c)
{
  const auto byte = static_cast<unsigned char> (c);
  if (byte >= 0x80)
    need_frame_locale ();
  return byte;
}
#endif

#define _(msgid) frame_gettext (msgid)
