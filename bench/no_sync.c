/* Preloaded into a run (LD_PRELOAD) to measure what the waits on the disk
 * cost: fsync and fdatasync return at once. Only for the bench's figures;
 * a run made so is not safe against a power cut. */
#define _GNU_SOURCE
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
