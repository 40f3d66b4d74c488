/* The job of a compaction on a host folder with the fewest system calls, as
 * the yardstick for the program's rebuild:
 *
 *   rename_job ROOT AGE_DAYS DIR...
 *
 * Each DIR (below ROOT, "/" between names) is renamed to DIR.BAK, made anew,
 * and every entry moved back by renameat2 (RENAME_NOREPLACE): files older
 * than AGE_DAYS are unlinked instead, *.BSY and *.CMZ come back as *.CMD,
 * subdirectories are rebuilt the same way; the emptied DIR.BAK goes. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static time_t cutoff;

static void die(const char *what, const char *name) {
  fprintf(stderr, "rename_job: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static int is_lock(const char *name, size_t length) {
  return length >= 3 && (strcasecmp(name + length - 3, "BSY") == 0 || strcasecmp(name + length - 3, "CMZ") == 0);
}

/* Moves what stands in `from` into `to`, both open directories. */
static void transfer(int from, int to) {
  int listing = dup(from);
  DIR *stream = listing < 0 ? NULL : fdopendir(listing);
  if (stream == NULL) die("listing", "");
  /* The names first: the directory changes while they move. */
  size_t count = 0, room = 1024;
  char **names = malloc(room * sizeof *names);
  for (struct dirent *entry; (entry = readdir(stream)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (count == room) {
      room *= 2;
      names = realloc(names, room * sizeof *names);
    }
    names[count++] = strdup(entry->d_name);
  }
  closedir(stream);
  for (size_t i = 0; i < count; ++i) {
    const char *name = names[i];
    struct stat st;
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) die("stat", name);
    if (S_ISDIR(st.st_mode)) {
      if (mkdirat(to, name, 0777) != 0) die("mkdir", name);
      int source = openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int target = openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (source < 0 || target < 0) die("open", name);
      transfer(source, target);
      close(source);
      close(target);
      if (unlinkat(from, name, AT_REMOVEDIR) != 0) die("rmdir", name);
    } else if (st.st_mtime < cutoff) {
      if (unlinkat(from, name, 0) != 0) die("unlink", name);
    } else {
      const size_t length = strlen(name);
      char renamed[256];
      snprintf(renamed, sizeof renamed, "%s", name);
      if (is_lock(name, length)) memcpy(renamed + length - 3, "CMD", 3);
      if (renameat2(from, name, to, renamed, RENAME_NOREPLACE) != 0) die("rename", name);
    }
    free(names[i]);
  }
  free(names);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: rename_job ROOT AGE_DAYS DIR...\n");
    return 2;
  }
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) die("open", argv[1]);
  cutoff = time(NULL) - (time_t)atoi(argv[2]) * 86400;
  for (int i = 3; i < argc; ++i) {
    char aside[4096];
    snprintf(aside, sizeof aside, "%s.BAK", argv[i]);
    if (renameat2(root, argv[i], root, aside, RENAME_NOREPLACE) != 0) die("rename", argv[i]);
    if (mkdirat(root, argv[i], 0777) != 0) die("mkdir", argv[i]);
    int from = openat(root, aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int to = openat(root, argv[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0 || to < 0) die("open", argv[i]);
    transfer(from, to);
    close(from);
    close(to);
    if (unlinkat(root, aside, AT_REMOVEDIR) != 0) die("rmdir", aside);
  }
  return 0;
}
