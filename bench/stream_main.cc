// The program as it runs once a private output (a temporary renamed over the name when complete)
// is written as the system is built: the same dialogue, the output opened at once, then
// build_and_write_system_file. For the comparison, until the program's own run calls it.
#include <cstdio>
#include <string>

#include "dialogue.h"
#include "output_file.h"
#include "test_system.h"

int main() {
  working_set* const ws = reserve_huge_working_set();
  if (ws == nullptr) return 3;
  std::printf("\nn= ");
  int n = 0;
  if (!read_order_answer(stdin, n).empty()) return 1;
  std::printf("\nOutput file name= ");
  if (!read_name_answer(stdin, ws->name, sizeof ws->name).empty()) return 1;
  output_file out;
  std::string why = out.open_file(ws->name);
  if (why.empty() && !out.is_private()) why = "not a file that is replaced whole";
  if (why.empty()) why = build_and_write_system_file(out, *ws, n);
  if (why.empty()) why = out.commit();
  if (why.empty()) return 0;
  std::fprintf(stderr, "gen_test_system_streaming: %s\n", why.c_str());
  return 2;
}
