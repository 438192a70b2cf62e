/* What velmix does to a short file, written as plainly as C allows: the
 * bench's measure of the least a run can cost to start and end. It opens the
 * three files, reads the key and the input, combines them as velmix does,
 * writes the result and closes everything, with no check beyond the calls'
 * results.
 *
 * Usage: plain_xor INPUT OUTPUT KEYFILE */
#include <fcntl.h>
#include <unistd.h>

enum { BLOCK = 8192, KEY_OFFSET = 0x5A };

static unsigned char data[BLOCK];
static unsigned char key[BLOCK];

/* The key is its file's first block at most. */
static int combine(int in, int out, int keys) {
  ssize_t key_count = read(keys, key, sizeof key);
  if (key_count < 0) return 1;
  if (key_count == 0) key[key_count++] = 0;
  ssize_t count, at = 0;
  while ((count = read(in, data, sizeof data)) > 0) {
    for (ssize_t i = 0; i < count; ++i) {
      data[i] = (unsigned char)(data[i] ^ (unsigned char)(key[at] + KEY_OFFSET));
      if (++at == key_count) at = 0;
    }
    if (write(out, data, (size_t)count) != count) return 1;
  }
  return count < 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int keys = open(argv[3], O_RDONLY);
  int status = in < 0 || out < 0 || keys < 0 || combine(in, out, keys) != 0;
  int files[] = {in, out, keys};
  for (int i = 0; i < 3; ++i)
    if (files[i] >= 0 && close(files[i]) != 0) status = 1;
  return status;
}
