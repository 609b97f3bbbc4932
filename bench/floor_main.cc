// The floor of a run: what every build must do whatever its arithmetic. It draws the n^2 numbers
// from rand in order and writes a file of the system file's size, and nothing else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  int n = 0;
  char name[112];
  if (std::scanf("%d %111s", &n, name) != 2 || n <= 0) return 1;
  std::srand(853);
  unsigned sum = 0;
  for (long k = 0; k < static_cast<long>(n) * n; ++k) sum += std::rand();
  const std::size_t bytes = std::to_string(n).size() + 36UL * n * n + 32UL * n;
  std::vector<char> chunk(1 << 17, static_cast<char>('0' + sum % 10));
  std::FILE* file = std::fopen(name, "w");
  if (file == nullptr) return 1;
  std::setvbuf(file, nullptr, _IONBF, 0);
  for (std::size_t written = 0; written < bytes; written += chunk.size())
    std::fwrite(chunk.data(), 1, std::min(chunk.size(), bytes - written), file);
  return std::fclose(file) == 0 ? 0 : 1;
}
