// The new file that the copy engine fills under a temporary name, held
// from its creation until it is put in place or dropped, so that a signal
// or a fatal error that ends the process meanwhile does not leave it
// behind.
#pragma once

#include <csignal>

// Catches the signals that end a process by default (those not ignored
// when the process started) so that the held file is removed before the
// process ends by the same signal, and removes it at exit as well.
void remove_held_file_at_end ();

// Keeps those signals from arriving while it lives, so that a file is
// held exactly while it exists under its temporary name: the file is
// created and held, or renamed or removed and released, under one guard.
class HeldFileGuard {
 public:
  HeldFileGuard ();
  ~HeldFileGuard ();
  HeldFileGuard (const HeldFileGuard &) = delete;
  HeldFileGuard &operator= (const HeldFileGuard &) = delete;

 private:
  sigset_t old_;
};

// Holds the file relname, relative to the directory dirfd, in place of
// any held before. Called under the HeldFileGuard of the file's creation.
void hold_file (int dirfd, const char *relname);

// The held file is in place or gone: nothing is to be removed for it.
// Called under the HeldFileGuard of the rename or removal.
void release_held_file ();
