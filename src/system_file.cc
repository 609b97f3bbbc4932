// A chunk is about 220 KB of text: every write into a file has a cost of its own beside its bytes.
// Writes into one file go one at a time, so more than a few threads forming would only wait; a
// text for each forming thread bounds the text held in memory. Each thread writes the chunks it
// forms itself: handing every chunk to one writer would cost a wake-up for each, and in a virtual
// machine a wake-up can take milliseconds.
#include "system_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "chunk_plan.h"
#include "chunk_sink.h"
#include "output_file.h"
#include "parallel.h"
#include "test_system.h"

namespace gen_test_system::detail {

namespace {

// Three keep up with the writes (a fourth measured no faster) and each text is 220 KB of the
// run's peak memory.
constexpr int MAX_FORMING_THREADS = 3;

// A text for each thread that forms chunks; the threads beyond them only help the source.
class chunk_texts {
 public:
  explicit chunk_texts(int count) : texts_(static_cast<std::size_t>(count)) {
    for (auto& text : texts_)
      text = std::make_unique_for_overwrite<char[]>(chunk_plan::CHUNK_CAPACITY);
  }
  int count() const { return static_cast<int>(texts_.size()); }
  // Null once every one is taken.
  char* take() {
    const auto t = static_cast<std::size_t>(next_++);
    return t < texts_.size() ? texts_[t].get() : nullptr;
  }

 private:
  std::vector<std::unique_ptr<char[]>> texts_;
  std::atomic<int> next_{0};
};

// Claims the next chunk, waits for its rows, forms it and puts it, until the plan is done or the
// sink stops; on every thread.
void write_chunks(chunk_plan& plan, chunk_sink& sink, row_source& rows, int threads) {
  chunk_texts texts(std::min(threads, MAX_FORMING_THREADS));
  std::atomic<int> next_chunk{0};
  // Every thread helps a source still being built; otherwise no more threads than texts or chunks.
  const int running = rows.complete() ? std::min(texts.count(), plan.count()) : threads;
  // Where every thread forms, none would build meanwhile: forming early would only mix the
  // formatting into the product, each costing the other its caches.
  const bool build_first = running <= texts.count();
  run_on_threads(running, [&] {
    if (build_first) rows.help();
    if (char* const text = texts.take(); text != nullptr) {
      for (int c = next_chunk++; c < plan.count() && !sink.stopped(); c = next_chunk++) {
        rows.wait_for_rows(plan.rows_needed(c));
        const std::size_t length = plan.form(c, text, rows.spent());
        if (!sink.put(c, text, length, plan.first_record(c), plan.end_record(c))) break;
      }
    }
    // All of it on a thread with no text; whatever a stopped sink left on one with a text.
    rows.help();
  });
}

// Placed first where the file allows it. A record of unusual length, or a file that took no write
// at some place (as some filesystems take writes only in order), sends all of the text again, in
// turn, from a system built by then, since every thread helped the source before it returned; a
// failure of that is the one reported.
int write_records(int fd, const system_records& records, row_source& rows, int threads,
                  bool placeable) {
  row_source built;
  row_source* source = &rows;
  if (const off_t start = placeable ? first_place(fd) : -1; start >= 0) {
    const bool paired = std::min(threads, MAX_FORMING_THREADS) <= chunk_plan::MAX_PAIRING_FORMERS;
    chunk_plan plan(records, paired && (!rows.complete() || symmetric(records)));
    placed_sink sink(fd, start, records.n);
    write_chunks(plan, sink, rows, threads);
    if (!sink.stopped()) return 0;
    if (::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) < 0)
      return sink.error() != 0 ? sink.error() : errno;
    source = &built;
  }
  chunk_plan plan(records, false);
  in_turn_sink sink(fd);
  write_chunks(plan, sink, *source, threads);
  return sink.error();
}

}  // namespace

int write_system(int fd, const system_records& records, row_source& rows, int threads,
                 bool placeable) {
  char order[ORDER_RECORD_MAX_LENGTH];
  const int order_length = put_order_record(order, records.n);
  int error = write_all(fd, order, static_cast<std::size_t>(order_length));
  if (error == 0 && records.n > 0) error = write_records(fd, records, rows, threads, placeable);
  return error;
}

std::string write_system_file(output_file& out, int n, matrix_rows m, const double* b,
                              int threads) {
  out.reserve(system_file_length(n));
  row_source built;
  const int error =
      write_system(out.fd(), {n, m, b}, built, threads_or_all(threads), out.is_private());
  return error == 0 ? std::string() : out.write_failure(error);
}

std::string write_system_file(const char* name, int n, matrix_rows m, const double* b,
                              int threads) {
  output_file out;
  std::string why = out.open_file(name);
  if (why.empty()) why = write_system_file(out, n, m, b, threads);
  if (why.empty()) why = out.commit();
  return why;
}

}  // namespace gen_test_system::detail
