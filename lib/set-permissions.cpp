/*
 * Applies a permission_context to a file: set_permissions tries the context's own access ACL
 * first, then an access ACL built from ctx_mode, and uses chmod when neither was applied. set_acls
 * makes one such attempt; when errno shows the file system has no ACLs it marks the context, so
 * the next attempt returns at once. The setuid, setgid and sticky bits are set by chmod before any
 * ACL. An error from the first set_acls call takes precedence over later results.
 */
#include "set-permissions.h"

#include <acl/libacl.h>
#include <cerrno>
#include <sys/stat.h>

#include <error.h>
#include "frame-locale.h"
#include "quotearg.h"

void
free_permission_context (permission_context *ctx)
{
  // Each pointer is nulled after acl_free, so freeing the context twice does not free an ACL
  // twice.
  if (ctx->access_acl) {
    acl_free (ctx->access_acl);
    ctx->access_acl = nullptr;
  }
  if (ctx->default_acl) {
    acl_free (ctx->default_acl);
    ctx->default_acl = nullptr;
  }
}

bool
acl_errno_valid (int err)
{
  switch (err) {
    case EBUSY:
    case EINVAL:
    case ENOSYS:
    // These errno values mean the file system has no ACLs, not that this file failed.
    case EOPNOTSUPP: return false;
    default: return true;
  }
}

int
acl_access_nontrivial (acl_t acl)
{
  acl_entry_t entry;
  int got = acl_get_entry (acl, ACL_FIRST_ENTRY, &entry);
  for (; got > 0; got = acl_get_entry (acl, ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag;
    if (acl_get_tag_type (entry, &tag) < 0)
      return -1;
    // A named user, named group or mask entry is something the mode bits cannot express.
    if (!(tag == ACL_USER_OBJ || tag == ACL_GROUP_OBJ || tag == ACL_OTHER))
      return 1;
  }
  // got is 0 at the end of the entries and negative if reading one failed.
  return got;
}

bool
acl_default_nontrivial (acl_t acl)
{
  return acl_entries (acl) > 0;
}

int
chmod_or_fchmod (const char *name, int desc, mode_t mode)
{
  return desc != -1 ? fchmod (desc, mode) : chmod (name, mode);
}

int
set_acls (permission_context *ctx, const char *name, int desc, bool from_mode, bool *acls_set)
{
  if (ctx->acls_unsupported)
    return 0;

  if (from_mode) {
    if (ctx->access_acl)
      acl_free (ctx->access_acl);
    ctx->access_acl = acl_from_mode (ctx->ctx_mode);
    if (!ctx->access_acl)
      return -1;
  } else if (!ctx->access_acl) {
    return 0;
  }

  int ret = desc != -1 ? acl_set_fd (desc, ctx->access_acl)
                       : acl_set_file (name, ACL_TYPE_ACCESS, ctx->access_acl);
  if (ret != 0) {
    if (acl_errno_valid (errno))
      return ret;
    ctx->acls_unsupported = true;
    // Losing a mode-derived or minimal ACL costs nothing without ACL support, so it counts as
    // success; a nontrivial or unreadable ACL keeps the error.
    if (from_mode || acl_access_nontrivial (ctx->access_acl) == 0)
      return 0;
    return ret;
  }

  *acls_set = true;
  // S_ISDIR reads the file type bits of ctx_mode, so a mode given without them leaves default ACLs
  // untouched.
  if (S_ISDIR (ctx->ctx_mode)) {
    if (!from_mode && ctx->default_acl && acl_default_nontrivial (ctx->default_acl))
      return acl_set_file (name, ACL_TYPE_DEFAULT, ctx->default_acl);
    return acl_delete_def_file (name);
  }
  return 0;
}

int
set_permissions (permission_context *ctx, const char *name, int desc)
{
  bool acls_set = false;
  bool early_chmod = (ctx->ctx_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0;
  int saved_errno = 0;
  int ret = 0;

  // Some systems clear the special bits when an ACL is set, others refuse
  // them in an ACL: set them through the mode first.
  if (early_chmod) {
    ret = chmod_or_fchmod (name, desc, ctx->ctx_mode & 07777);
    if (ret != 0)
      return -1;
  }

  ret = set_acls (ctx, name, desc, false, &acls_set);
  // Once the context's own ACL is in place, its result is final.
  if (acls_set)
    return ret;
  if (ret != 0)
    saved_errno = errno;

  // Returns 0 at once if the first call marked ACLs unsupported, which leads on to chmod.
  ret = set_acls (ctx, name, desc, true, &acls_set);
  if (acls_set) {
    if (saved_errno) {
      errno = saved_errno;
      return -1;
    }
    return ret;
  }

  // The mode was already set before the ACL calls.
  if (early_chmod) {
    if (saved_errno) {
      errno = saved_errno;
      return -1;
    }
    return ret;
  }

  ret = chmod_or_fchmod (name, desc, ctx->ctx_mode & 07777);
  if (saved_errno) {
    errno = saved_errno;
    return -1;
  }
  return ret;
}

int
qset_acl (const char *name, int desc, mode_t mode)
{
  // With no ACLs in the context, the first set_acls returns 0 and the second builds the ACL from
  // mode.
  permission_context ctx;
  ctx.ctx_mode = mode;
  int ret = set_permissions (&ctx, name, desc);
  // Saved so that freeing the context cannot change the errno the caller reads.
  int saved_errno = errno;
  free_permission_context (&ctx);
  errno = saved_errno;
  return ret;
}

int
set_acl (const char *name, int desc, mode_t mode)
{
  int ret = qset_acl (name, desc, mode);
  if (ret != 0)
    error (0, errno, _ ("setting permissions for %s"), quote (name));
  return ret;
}
