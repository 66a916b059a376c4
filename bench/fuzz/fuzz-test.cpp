// Fuzz target for the condition evaluator of the test program. The
// program's own source is compiled in with its main renamed to test_main;
// each input is split at NUL bytes into the words of a command line and run
// through it. The first byte picks the program's name ("test" or "[").
//
// The program ends through exit() on a syntax error; the link wraps exit
// so that, while an input runs, it returns here with the status instead.
// Nothing the program runs between its start and exit() holds anything
// that needs releasing (the message is freed before exit), so jumping back
// loses nothing. Handlers it registers with atexit() are not kept: they
// would run once per input at the very end.

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int test_main (int argc, char **argv);

extern "C" {
[[noreturn]] void __real_exit (int status);
int __real_atexit (void (*function) ());
[[noreturn]] void __wrap_exit (int status);
int __wrap_atexit (void (*function) ());
}

namespace {

bool running;
std::jmp_buf exited;
int exit_status;

}  // namespace

void
__wrap_exit (int status)
{
  if (!running)
    __real_exit (status);
  exit_status = status;
  std::longjmp (exited, 1);
}

int
__wrap_atexit (void (*function) ())
{
  return running ? 0 : __real_atexit (function);
}

namespace {

int
run (std::vector<char *> &argv)
{
  running = true;
  int status;
  if (setjmp (exited) == 0)
    status = test_main (static_cast<int> (argv.size ()) - 1, argv.data ());
  else
    status = exit_status;
  running = false;
  return status;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  static char test_name[] = "test", bracket_name[] = "[";

  std::vector<std::string> words;
  const char *p = reinterpret_cast<const char *> (data + 1);
  const char *end = reinterpret_cast<const char *> (data + size);
  while (p < end) {
    const char *nul = static_cast<const char *> (memchr (p, '\0', end - p));
    words.emplace_back (p, nul ? nul : end);
    p = nul ? nul + 1 : end;
  }

  std::vector<char *> argv;
  argv.push_back (data[0] & 1 ? bracket_name : test_name);
  for (std::string &word : words)
    argv.push_back (word.data ());
  argv.push_back (nullptr);

  const int status = run (argv);
  // True, false, or an error: the program's only answers.
  if (status < 0 || status > 2)
    abort ();
  return 0;
}
