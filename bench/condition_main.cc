// Prints kappa_1 of every served order, one "order kappa" line each, and last the orders of the
// ten largest as the sweep's WORST_ORDERS table holds them: the generator of that table.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "gen_test_system/sweep.h"
#include "system_check.h"
#include "test_system.h"

namespace gts = gen_test_system;

int main() {
  const int count = gts::MAX_ORDER - gts::MIN_ORDER + 1;
  std::vector<double> condition(count);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < workers; ++t)
    threads.emplace_back([&] {
      const auto ws = std::make_unique<gts::detail::working_set>();
      for (int i; (i = next++) < count;) {
        const int order = gts::MIN_ORDER + i;
        gts::detail::build_test_system(*ws, order, 1);
        ws->system.order = order;
        gts::detail::system_check figures;
        gts::detail::measure_system(ws->system, figures);
        condition[i] = figures.condition;
      }
    });
  for (auto& t : threads) t.join();
  std::vector<std::pair<double, int>> ranked;
  for (int i = 0; i < count; ++i) {
    std::printf("%d %.6e\n", gts::MIN_ORDER + i, condition[i]);
    ranked.emplace_back(condition[i], gts::MIN_ORDER + i);
  }
  std::sort(ranked.rbegin(), ranked.rend());
  std::printf("worst:");
  for (std::size_t i = 0; i < gts::WORST_ORDERS.size(); ++i) std::printf(" %d", ranked[i].second);
  std::printf("\n");
}
