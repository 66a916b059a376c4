// The record that configures the copy engine. The installing driver resets
// one record with cp_options_default, gives it the values it installs
// with, and passes it to every copy.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

#include "backupfile.h"
#include "hash.h"

struct selabel_handle;

// Which symbolic links among the sources are followed.
enum Dereference_symlink {
  FOLLOW_NEVER = 2,
  FOLLOW_COMMAND_LINE = 3,  // only those named as operands
  FOLLOW_ALWAYS = 4,
};

// How holes in the source are treated.
enum Sparse_type {
  SPARSE_NEVER = 1,
  SPARSE_AUTO = 2,
  SPARSE_ALWAYS = 3,
};

// Whether data is cloned instead of copied.
enum Reflink_type {
  REFLINK_NEVER = 0,
  REFLINK_AUTO = 1,    // try, and copy when cloning fails
  REFLINK_ALWAYS = 2,  // a failure to clone is an error
};

struct cp_options {
  enum backup_type backup_type;
  enum Dereference_symlink symlink_deref;
  enum Sparse_type sparse_mode;
  // Permission bits for new destinations when use_create_mode is set.
  mode_t create_mode;
  // A source that is neither a directory nor a symbolic link is read like a
  // regular file.
  bool specials_as_regular;
  // An existing non-directory destination is replaced by the new file.
  bool unlink_before_open;
  // Make hard links instead of copies.
  bool hard_link;
  // The caller is the installer.
  bool installer_mode;
  // Give new files the source's access and modification times.
  bool keep_times;
  // When set, new files get the policy's default context for their name.
  struct selabel_handle *label_handle;
  // Copy contents (false copies attributes only).
  bool copy_data;
  // A failure to keep times or permission bits fails the copy.
  bool strict_keep;
  // New files get the source's security context.
  bool keep_context;
  // Create new files with create_mode instead of the source's mode.
  bool use_create_mode;
  // Make symbolic links instead of copies.
  bool symbolic_link;
  // Report each action on standard output.
  bool verbose;
  // Write through a destination that is a dangling symbolic link.
  bool open_dangling_dest;
  enum Reflink_type reflink_mode;
  // Destinations created in this run, and sources seen in this run.
  Hash_table *dest_info;
  Hash_table *src_info;
};

// Sets every field to zero, false or null.
void cp_options_default (struct cp_options *x);
