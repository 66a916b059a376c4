// The copy engine: puts a copy of one source file under one destination
// name, as the options record says, examining both first and dealing with
// an existing destination (same-file refusal, backup or replacement). The
// copy is made under a temporary name and put in place only once it is
// complete.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "copy-options.h"

// A copy made under a temporary name in the destination's directory and
// not yet in place. copy() fills it; copy_commit() puts it in place and
// copy_discard() drops it. The destination's names are borrowed from the
// caller of copy().
struct pending_copy {
  const char *dst_name = nullptr;
  int dst_dirfd = -1;
  const char *dst_relname = nullptr;
  // The new file, relative to dst_dirfd and as a full name.
  std::string tmp_relname;
  std::string tmp_name;
  // An old destination was there when the copy began.
  bool dst_existed = false;
  // The backup announced for the old destination, relative to dst_dirfd and
  // as a full name; empty when none is made.
  std::string backup_relname;
  std::string backup_name;
  // The backup replaces an older one of that name (a simple backup).
  bool backup_replaces = false;
};

// Copies src_name into a new file next to dst_name, which is dst_relname
// relative to the directory dst_dirfd, and leaves it under a temporary
// name described by *pending; dst_name itself is not touched.
// nonexistent_dst > 0 says the destination is known not to exist; 0 has
// it examined. Every failure is reported; returns whether the copy is
// ready to be put in place.
bool copy (const char *src_name, const char *dst_name, int dst_dirfd, const char *dst_relname,
           int nonexistent_dst, const struct cp_options *options, bool *copy_into_self,
           bool *rename_succeeded, struct pending_copy *pending);

// Puts the pending copy in place under the destination's name in one step,
// giving an old destination its backup name first where one was asked
// for, so that the name always holds the old file or the new one. On
// failure, reports, leaves the destination as it was and drops the copy.
bool copy_commit (struct pending_copy *pending, const struct cp_options *options);

// Drops the pending copy and leaves the destination as it was.
void copy_discard (struct pending_copy *pending, const struct cp_options *options);

// The process's file-creation mask, read once.
mode_t cached_umask ();

// fstatat, except that a character device that stands for one of the
// process's descriptors (as /dev/stdin does on some systems) is examined
// through that descriptor.
int follow_fstatat (int dirfd, const char *file, struct stat *st, int flags);

// Prints "SRC -> DST" and, with a backup, " (backup: BACKUP)" on standard
// output, with a newline.
void emit_verbose (const char *src, const char *dst, const char *backup);
