// Start-up cost of test and install, each as a ratio against a trivial C
// program spawned the same way in the same run:
//   test     test 5 -gt 3;
//   install  install of one small file over the same destination.
// Three more C programs are measured the same way: START only sets up the
// locale and catalogue domain, which both programs do only once something
// needs the locale (so it is what a run that prints pays on top), and LIBS
// only loads install's libraries and asks whether SELinux is on, which
// install cannot avoid; FLOOR does that and then the least file work of
// installing one small file over an existing one. install is also compared
// with LIBS and with FLOOR, so that what it adds of its own shows apart.
// Each command is spawned STARTUP_BENCH_RUNS times (1000), in rounds that
// take turns between the commands so that a drift of the machine's speed
// falls on all of them alike. CPU time is the children's user and system
// time (getrusage of RUSAGE_CHILDREN), wall time is measured around each
// spawn and wait. Scratch files go under TMPDIR.
//
// Usage: startup-bench TRIVIAL TEST INSTALL START LIBS FLOOR (paths)

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

[[noreturn]] void
die (const std::string &what)
{
  fprintf (stderr, "startup-bench: %s: %s\n", what.c_str (), strerror (errno));
  exit (1);
}

double
now ()
{
  timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1e-9;
}

double
seconds (const timeval &tv)
{
  return static_cast<double> (tv.tv_sec) + static_cast<double> (tv.tv_usec) * 1e-6;
}

double
children_cpu ()
{
  rusage ru;
  if (getrusage (RUSAGE_CHILDREN, &ru) != 0)
    die ("getrusage");
  return seconds (ru.ru_utime) + seconds (ru.ru_stime);
}

struct Command {
  const char *name;
  std::vector<std::string> argv;
  double wall = 0;
  double cpu = 0;
};

// Spawns the command with its output thrown away, waits for it and adds
// its times; dies unless it exits 0.
void
run_once (Command &c, posix_spawn_file_actions_t *actions)
{
  std::vector<char *> argv;
  for (std::string &a : c.argv)
    argv.push_back (a.data ());
  argv.push_back (nullptr);

  const double cpu_before = children_cpu ();
  const double start = now ();
  pid_t pid;
  const int err = posix_spawn (&pid, argv[0], actions, nullptr, argv.data (), environ);
  if (err != 0) {
    errno = err;
    die (std::string ("cannot start ") + argv[0]);
  }
  int status;
  if (waitpid (pid, &status, 0) != pid)
    die ("waitpid");
  c.wall += now () - start;
  c.cpu += children_cpu () - cpu_before;
  if (!WIFEXITED (status) || WEXITSTATUS (status) != 0) {
    errno = 0;
    die (std::string (c.name) + " did not exit with status 0");
  }
}

long
env_number (const char *name, long fallback)
{
  const char *v = getenv (name);
  return v != nullptr && *v != '\0' ? strtol (v, nullptr, 10) : fallback;
}

}  // namespace

int
main (int argc, char **argv)
{
  if (argc != 7) {
    fprintf (stderr, "usage: startup-bench TRIVIAL TEST INSTALL START LIBS FLOOR\n");
    return 2;
  }
  const long runs = env_number ("STARTUP_BENCH_RUNS", 1000);
  constexpr long rounds = 10;
  if (runs < rounds) {
    fprintf (stderr, "startup-bench: STARTUP_BENCH_RUNS must be at least %ld\n", rounds);
    return 2;
  }

  const char *tmp = getenv ("TMPDIR");
  std::string dir =
      std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/startup-bench.XXXXXX";
  if (mkdtemp (dir.data ()) == nullptr)
    die ("mkdtemp");
  const std::string source = dir + "/source";
  const std::string dest = dir + "/dest";
  const std::string floor_dest = dir + "/floor-dest";
  const int fd = open (source.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write (fd, "small file\n", 11) != 11 || close (fd) != 0)
    die ("cannot write " + source);

  std::vector<Command> commands = {
    { "trivial", { argv[1] } },
    { "test", { argv[2], "5", "-gt", "3" } },
    { "install", { argv[3], source, dest } },
    { "start", { argv[4] } },
    { "libs", { argv[5] } },
    { "floor", { argv[6], source, floor_dest } },
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

  // One warm-up run each, then the rounds.
  for (Command &c : commands) {
    run_once (c, &actions);
    c.wall = c.cpu = 0;
  }
  const long per_round = runs / rounds;
  for (long r = 0; r < rounds; ++r)
    for (Command &c : commands)
      for (long i = 0; i < per_round; ++i)
        run_once (c, &actions);
  posix_spawn_file_actions_destroy (&actions);

  unlink (dest.c_str ());
  unlink (floor_dest.c_str ());
  unlink (source.c_str ());
  rmdir (dir.c_str ());

  const double n = static_cast<double> (per_round * rounds);
  const Command &base = commands[0];
  printf ("%ld runs each; per run, in milliseconds:\n", per_round * rounds);
  for (const Command &c : commands)
    printf ("  %-10s wall %.3f  cpu %.3f\n", c.name, c.wall / n * 1e3, c.cpu / n * 1e3);
  auto ratio = [] (const Command &c, const Command &peer, const char *peer_name) {
    printf ("%s / %s: %.2f times the CPU time, %.2f times the wall time\n", c.name, peer_name,
            c.cpu / peer.cpu, c.wall / peer.wall);
  };
  ratio (commands[1], base, "trivial C program");
  ratio (commands[2], base, "trivial C program");
  ratio (commands[3], base, "trivial C program");
  ratio (commands[4], base, "trivial C program");
  ratio (commands[5], base, "trivial C program");
  ratio (commands[2], commands[4], "C program with the same libraries");
  ratio (commands[2], commands[5], "C program with the same libraries and file work");
  return 0;
}
