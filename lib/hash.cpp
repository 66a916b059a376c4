/*
 * Implements a chained hash table. Each element of the bucket array holds one entry inline, and
 * further entries hang off it in overflow records that return to a per-table free list when
 * emptied. Every lookup goes through safe_hasher, which aborts on an out-of-range hash. Insertion
 * grows the table through hash_rehash when too many buckets are in use, and removal may shrink it.
 * A rehash moves entries with transfer_entries and, when a record cannot be allocated, moves them
 * back.
 */
#include "hash.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include "hash-alloc.h"

// Null data marks an empty bucket head, and an overflow record is only chained under a head that
// holds data.
struct bucket_slot {
  void *data;
  bucket_slot *next;
};

// n_buckets_used counts heads holding data, and n_entries counts heads and chained records
// together; bucket_limit is one past the last head.
struct bucket_table {
  bucket_slot *bucket;
  const bucket_slot *bucket_limit;
  size_t n_buckets;
  size_t n_buckets_used;
  size_t n_entries;
  const table_tuning *tuning;
  Hash_hasher hasher;
  Hash_comparator comparator;
  Hash_data_freer data_freer;
  bucket_slot *free_entry_list;
};

// A shrink_threshold of 0 makes the "used < threshold × buckets" test in hash_remove never true,
// so this tuning never shrinks.
const struct table_tuning default_tuning = {
  0.0f,    // shrink_threshold
  1.0f,    // shrink_factor
  0.8f,    // growth_threshold
  1.414f,  // growth_factor
  false,   // is_n_buckets
};

namespace hash_alloc {

void *(*allocate) (size_t size) = malloc;
void *(*allocate_zeroed) (size_t n, size_t size) = calloc;

}  // namespace hash_alloc

namespace {

// n must be between 1 and the bit width less 1; the callers pass 3 and 9.
constexpr size_t
rotate_right (size_t x, unsigned n)
{
  return (x >> n) | (x << (sizeof x * CHAR_BIT - n));
}

constexpr size_t
rotate_left (size_t x, unsigned n)
{
  return (x << n) | (x >> (sizeof x * CHAR_BIT - n));
}

// Address 0x1000 rotates to 0x200 before the modulo.
size_t
raw_hasher (const void *entry, size_t n_buckets)
{
  // Addresses are aligned, so their low bits carry little information.
  return rotate_right (reinterpret_cast<uintptr_t> (entry), 3) % n_buckets;
}

bool
raw_comparator (const void *a, const void *b)
{
  return a == b;
}

// Trial division by odd divisors while the divisor's square is below the candidate. For 25: 3
// fails, 5 squared is not below 25, and 25 % 5 == 0, so it is not prime. For 11: 3 fails, 5
// squared exceeds 11, and 11 % 5 != 0, so it is prime.
bool
is_prime (size_t candidate)
{
  size_t divisor = 3;
  size_t square = divisor * divisor;
  while (square < candidate && candidate % divisor != 0) {
    divisor += 2;
    square = divisor * divisor;
  }
  return candidate % divisor != 0;
}

// The candidate is raised to 10, made odd, then stepped by 2; 10 gives 11 and 12 gives 13.
// SIZE_MAX ends the search and is returned unchecked.
size_t
next_prime (size_t candidate)
{
  if (candidate < 10)
    candidate = 10;
  candidate |= 1;
  while (candidate != SIZE_MAX && !is_prime (candidate))
    candidate += 2;
  return candidate;
}

// The bucket array's byte size must fit both size_t and ptrdiff_t.
constexpr size_t max_object_size = PTRDIFF_MAX < SIZE_MAX ? PTRDIFF_MAX : SIZE_MAX;

// The bucket count for CANDIDATE entries (or buckets, by the tuning); 0
// when that many cannot be had.
size_t
compute_bucket_size (size_t candidate, const table_tuning *tuning)
{
  if (!tuning->is_n_buckets) {
    // Entries become buckets by dividing by the threshold: 100 entries at 0.8 give 125, and
    // next_prime raises that to 127.
    float new_candidate = static_cast<float> (candidate) / tuning->growth_threshold;
    // Compared as a float before the conversion, since converting a float too large for size_t is
    // undefined.
    if (new_candidate >= static_cast<float> (SIZE_MAX))
      return 0;
    candidate = static_cast<size_t> (new_candidate);
  }
  candidate = next_prime (candidate);
  if (candidate > max_object_size / sizeof (bucket_slot))
    return 0;
  return candidate;
}

bool
tuning_is_usable (const table_tuning *tuning)
{
  // The default tuning is accepted without the range checks.
  if (tuning == &default_tuning)
    return true;
  // Growth must make room and shrinking must not undo growth at once.
  constexpr float epsilon = 0.1f;
  return epsilon < tuning->growth_threshold && tuning->growth_threshold < 1 - epsilon &&
         1 + epsilon < tuning->growth_factor && 0 <= tuning->shrink_threshold &&
         tuning->shrink_threshold + epsilon < tuning->shrink_factor && tuning->shrink_factor <= 1 &&
         tuning->shrink_threshold + epsilon < tuning->growth_threshold;
}

bucket_slot *
safe_hasher (const Hash_table *table, const void *entry)
{
  // Returning n_buckets or more would index past the array, so that aborts instead.
  size_t n = table->hasher (entry, table->n_buckets);
  if (!(n < table->n_buckets))
    abort ();
  return table->bucket + n;
}

bucket_slot *
allocate_entry (Hash_table *table)
{
  // Recycled records are used before any new allocation.
  bucket_slot *slot = table->free_entry_list;
  if (slot) {
    table->free_entry_list = slot->next;
    return slot;
  }
  return static_cast<bucket_slot *> (hash_alloc::allocate (sizeof (bucket_slot)));
}

void
free_entry (Hash_table *table, bucket_slot *slot)
{
  slot->data = nullptr;
  slot->next = table->free_entry_list;
  table->free_entry_list = slot;
}

bool
matches (const Hash_table *table, const void *entry, const void *stored)
{
  // The same pointer matches without calling the comparator.
  return entry == stored || table->comparator (entry, stored);
}

// The stored entry equal to ENTRY, or null; *BUCKET_HEAD receives its
// bucket. With DELETE the entry is taken out of the table's chains (the
// counts are the caller's business).
void *
find_entry (Hash_table *table, const void *entry, bucket_slot **bucket_head, bool remove)
{
  bucket_slot *bucket = safe_hasher (table, entry);
  *bucket_head = bucket;
  if (!bucket->data)
    return nullptr;

  // The head is checked separately because it holds its entry inline rather than in a record.
  if (matches (table, entry, bucket->data)) {
    void *data = bucket->data;
    if (remove) {
      // Removing the head copies the next record into it and recycles that record, keeping the
      // head inline. With no next record the head is emptied, which hash_remove detects as a
      // bucket going out of use.
      if (bucket_slot *next = bucket->next) {
        *bucket = *next;
        free_entry (table, next);
      } else
        bucket->data = nullptr;
    }
    return data;
  }

  // The walk follows cursor->next so that a match can be unlinked from its predecessor.
  for (bucket_slot *cursor = bucket; cursor->next; cursor = cursor->next) {
    if (matches (table, entry, cursor->next->data)) {
      void *data = cursor->next->data;
      if (remove) {
        bucket_slot *next = cursor->next;
        cursor->next = next->next;
        free_entry (table, next);
      }
      return data;
    }
  }
  return nullptr;
}

// Moves every entry of SRC into DST. With SAFE only the overflow records
// move (which allocates nothing) and the bucket heads stay. False when an
// overflow record for a head could not be had; SRC then still holds the
// entries that were not moved.
bool
transfer_entries (Hash_table *dst, Hash_table *src, bool safe)
{
  for (bucket_slot *bucket = src->bucket; bucket < src->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;

    // A moved record is either relinked under a used destination head, which allocates nothing, or
    // gives its data to an empty head and goes onto dst's free list. allocate_entry(dst) may later
    // reuse it for a head.
    for (bucket_slot *cursor = bucket->next, *next; cursor; cursor = next) {
      void *data = cursor->data;
      bucket_slot *new_bucket = safe_hasher (dst, data);
      next = cursor->next;
      if (new_bucket->data) {
        cursor->next = new_bucket->next;
        new_bucket->next = cursor;
      } else {
        new_bucket->data = data;
        dst->n_buckets_used++;
        free_entry (dst, cursor);
      }
    }
    // The source chain is now empty. The safe pass stops here and leaves the heads for a later
    // pass.
    bucket->next = nullptr;
    if (safe)
      continue;

    void *data = bucket->data;
    bucket_slot *new_bucket = safe_hasher (dst, data);
    if (new_bucket->data) {
      bucket_slot *slot = allocate_entry (dst);
      if (!slot)
        return false;
      slot->data = data;
      slot->next = new_bucket->next;
      new_bucket->next = slot;
    } else {
      new_bucket->data = data;
      dst->n_buckets_used++;
    }
    // The head is cleared only after it has a place in dst, so on failure src counts exactly the
    // heads still held.
    bucket->data = nullptr;
    src->n_buckets_used--;
  }
  return true;
}

}  // namespace

Hash_table *
hash_initialize (size_t candidate, const struct table_tuning *tuning, Hash_hasher hasher,
                 Hash_comparator comparator, Hash_data_freer data_freer)
{
  if (!tuning)
    tuning = &default_tuning;
  if (!tuning_is_usable (tuning))
    return nullptr;

  // Validates the tuning, then allocates the table, sizes it and allocates the buckets; each
  // failure releases what was already taken.
  auto *table = static_cast<Hash_table *> (hash_alloc::allocate (sizeof (Hash_table)));
  if (!table)
    return nullptr;

  table->tuning = tuning;
  table->n_buckets = compute_bucket_size (candidate, tuning);
  if (!table->n_buckets) {
    free (table);
    return nullptr;
  }
  // Zeroed memory makes every head start empty.
  table->bucket = static_cast<bucket_slot *> (
      hash_alloc::allocate_zeroed (table->n_buckets, sizeof (bucket_slot)));
  if (!table->bucket) {
    free (table);
    return nullptr;
  }
  table->bucket_limit = table->bucket + table->n_buckets;
  table->n_buckets_used = 0;
  table->n_entries = 0;
  table->hasher = hasher ? hasher : raw_hasher;
  table->comparator = comparator ? comparator : raw_comparator;
  table->data_freer = data_freer;
  table->free_entry_list = nullptr;
  return table;
}

void
hash_free (Hash_table *table)
{
  // The freer runs on heads and chained entries alike.
  if (table->data_freer && table->n_entries) {
    for (bucket_slot *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
      if (!bucket->data)
        continue;
      for (bucket_slot *cursor = bucket; cursor; cursor = cursor->next)
        table->data_freer (cursor->data);
    }
  }

  // Only records are freed one by one, since heads live inside the bucket array.
  for (bucket_slot *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    for (bucket_slot *cursor = bucket->next, *next; cursor; cursor = next) {
      next = cursor->next;
      free (cursor);
    }
  }
  for (bucket_slot *cursor = table->free_entry_list, *next; cursor; cursor = next) {
    next = cursor->next;
    free (cursor);
  }
  free (table->bucket);
  free (table);
}

size_t
hash_get_n_buckets (const Hash_table *table)
{
  return table->n_buckets;
}

size_t
hash_get_n_buckets_used (const Hash_table *table)
{
  return table->n_buckets_used;
}

size_t
hash_get_n_entries (const Hash_table *table)
{
  return table->n_entries;
}

void *
hash_lookup (const Hash_table *table, const void *entry)
{
  const bucket_slot *bucket = safe_hasher (table, entry);
  // An empty head means an empty chain, because records only hang off used heads.
  if (!bucket->data)
    return nullptr;
  for (const bucket_slot *cursor = bucket; cursor; cursor = cursor->next)
    if (matches (table, entry, cursor->data))
      return cursor->data;
  return nullptr;
}

bool
hash_rehash (Hash_table *table, size_t candidate)
{
  size_t new_size = compute_bucket_size (candidate, table->tuning);
  if (!new_size)
    return false;
  // Same size: nothing moves, and success is reported.
  if (new_size == table->n_buckets)
    return true;

  // The copy carries the hasher, comparator, tuning, entry count and free list into the new
  // layout.
  Hash_table new_table = *table;
  new_table.bucket =
      static_cast<bucket_slot *> (hash_alloc::allocate_zeroed (new_size, sizeof (bucket_slot)));
  if (!new_table.bucket)
    return false;
  new_table.n_buckets = new_size;
  new_table.bucket_limit = new_table.bucket + new_size;
  new_table.n_buckets_used = 0;
  // The free list moves with the entries and is handed back either way.

  if (transfer_entries (&new_table, table, false)) {
    // All records now belong to the new layout, so only the old head array is released.
    free (table->bucket);
    table->bucket = new_table.bucket;
    table->bucket_limit = new_table.bucket_limit;
    table->n_buckets = new_table.n_buckets;
    table->n_buckets_used = new_table.n_buckets_used;
    table->free_entry_list = new_table.free_entry_list;
    return true;
  }

  // An overflow record could not be had. Put every moved entry back: first
  // the overflow records, which frees records and allocates none, then the
  // heads, which can take the records so freed. The old layout needs no
  // more records than existed before, so this cannot fail.
  table->free_entry_list = new_table.free_entry_list;
  // Any failure here would lose entries, so it aborts rather than return a broken table.
  if (!(transfer_entries (table, &new_table, true) && transfer_entries (table, &new_table, false)))
    abort ();
  free (new_table.bucket);
  return false;
}

int
hash_insert_if_absent (Hash_table *table, const void *entry, const void **matched)
{
  // Null is refused because null data marks an empty head.
  if (!entry)
    abort ();

  bucket_slot *bucket;
  if (void *data = find_entry (table, entry, &bucket, false)) {
    if (matched)
      *matched = data;
    return 0;
  }

  // Growth looks at the buckets in use, not at the entries, so that a poor
  // hash function cannot make the table grow without end.
  const table_tuning *tuning = table->tuning;
  // Default example: 11 buckets with 9 used exceeds 8.8, giving 11 × 1.414 × 0.8 ≈ 12.44, so
  // candidate 12. compute_bucket_size turns 12 / 0.8 = 15 into next_prime 17. The threshold is
  // multiplied here because compute_bucket_size divides by it again.
  if (static_cast<float> (table->n_buckets_used) >
      tuning->growth_threshold * static_cast<float> (table->n_buckets)) {
    float candidate = tuning->is_n_buckets
                          ? static_cast<float> (table->n_buckets) * tuning->growth_factor
                          : static_cast<float> (table->n_buckets) * tuning->growth_factor *
                                tuning->growth_threshold;
    if (candidate >= static_cast<float> (SIZE_MAX))
      return -1;
    if (!hash_rehash (table, static_cast<size_t> (candidate)))
      return -1;
    // The rehash freed the old array, so the bucket found before is recomputed.
    bucket = safe_hasher (table, entry);
  }

  void *data = const_cast<void *> (entry);
  // A used head takes the entry in an overflow record; an empty head stores it inline and counts
  // one more bucket in use.
  if (bucket->data) {
    bucket_slot *slot = allocate_entry (table);
    if (!slot)
      return -1;
    slot->data = data;
    slot->next = bucket->next;
    bucket->next = slot;
  } else {
    bucket->data = data;
    table->n_buckets_used++;
  }
  table->n_entries++;
  return 1;
}

void *
hash_insert (Hash_table *table, const void *entry)
{
  // Starting from ENTRY, matched is only overwritten when an equal entry exists.
  const void *matched = entry;
  int result = hash_insert_if_absent (table, entry, &matched);
  if (result < 0)
    return nullptr;
  return const_cast<void *> (result == 0 ? matched : entry);
}

void *
hash_remove (Hash_table *table, const void *entry)
{
  bucket_slot *bucket;
  void *data = find_entry (table, entry, &bucket, true);
  if (!data)
    return nullptr;

  table->n_entries--;
  // The head is empty only when its bucket lost its last entry.
  if (!bucket->data) {
    table->n_buckets_used--;
    const table_tuning *tuning = table->tuning;
    if (static_cast<float> (table->n_buckets_used) <
        tuning->shrink_threshold * static_cast<float> (table->n_buckets)) {
      // As in growth, the threshold cancels the division in compute_bucket_size.
      float candidate = tuning->is_n_buckets
                            ? static_cast<float> (table->n_buckets) * tuning->shrink_factor
                            : static_cast<float> (table->n_buckets) * tuning->shrink_factor *
                                  tuning->growth_threshold;
      // A failed shrink leaves a larger table than needed, which is
      // harmless; the removal itself has succeeded.
      hash_rehash (table, static_cast<size_t> (candidate));
    }
  }
  return data;
}

size_t
hash_do_for_each (const Hash_table *table, bool (*processor) (void *entry, void *data), void *data)
{
  size_t counter = 0;
  for (const bucket_slot *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    // Order is the bucket array, then each chain. The count covers only entries for which
    // PROCESSOR returned true.
    for (const bucket_slot *cursor = bucket; cursor; cursor = cursor->next) {
      if (!processor (cursor->data, data))
        return counter;
      counter++;
    }
  }
  return counter;
}

size_t
hash_pjw (const void *text, size_t n_buckets)
{
  size_t h = 0;
  for (const signed char *s = static_cast<const signed char *> (text); *s; s++)
    h = rotate_left (h, 9) + static_cast<size_t> (static_cast<ptrdiff_t> (*s));
  return h % n_buckets;
}
