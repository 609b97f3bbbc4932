// The limit of a run: a process that only writes the system file's bytes to a new file, in one
// write. The bytes come mapped from a file that holds them (in the page cache, so nothing is
// copied on the way in): what is left is starting, opening and the one write.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_limit SOURCE TARGET\n");
    return 2;
  }
  const int source = ::open(argv[1], O_RDONLY);
  if (source < 0) return 1;
  const off_t length = ::lseek(source, 0, SEEK_END);
  void* const bytes = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, source, 0);
  if (bytes == MAP_FAILED) return 1;
  const int target = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (target < 0) return 1;
  if (::write(target, bytes, length) != length) return 1;
  return ::close(target) == 0 ? 0 : 1;
}
