// Writing the system file. The records are cut into chunks: a few threads form chunks ahead into
// a ring of slots while one thread writes them to the file in order, so later chunks are formed
// while earlier ones are being written, and no more text than the ring holds is ever in memory.
#include "system_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "output_file.h"
#include "parallel.h"
#include "test_system.h"

namespace {

constexpr const char* ORDER_RECORD = "%d";
// A chunk is about 150 KB of text: large enough that handing it over costs little beside forming
// and writing it. The writer is the bottleneck once a few threads form, so more would only wait;
// a slot for each forming thread and two spare let them run ahead while a chunk is written, and
// bound the text held in memory to about 1.5 MB.
constexpr int RECORDS_PER_CHUNK = 4096;
constexpr int MAX_FORMING_THREADS = 8;
constexpr int SPARE_SLOTS = 2;
constexpr std::size_t CHUNK_CAPACITY = RECORDS_PER_CHUNK * MATRIX_RECORD_MAX_LENGTH;
static_assert(MAX_ORDER <= 1000, "indices are three digits wide");

// "%3d" and the blank after it, for every index: blanks in place of leading zeros.
struct index_fields {
  static constexpr int WIDTH = INDEX_WIDTH + 1;
  char text[MAX_ORDER][WIDTH];
  constexpr index_fields() : text{} {
    for (int i = 0; i < MAX_ORDER; ++i) {
      text[i][0] = i >= 100 ? static_cast<char>('0' + i / 100) : ' ';
      text[i][1] = i >= 10 ? static_cast<char>('0' + i / 10 % 10) : ' ';
      text[i][2] = static_cast<char>('0' + i % 10);
      text[i][3] = ' ';
    }
  }
};
constexpr index_fields INDEX_FIELDS;

char* put_index_field(char* out, int i) {
  std::memcpy(out, INDEX_FIELDS.text[i], index_fields::WIDTH);
  return out + index_fields::WIDTH;
}

struct system_records {
  int n;
  const matrix& m;
  const vector& b;
  long long count() const { return static_cast<long long>(n) * n + n; }
};

// Records first .. last - 1, counting the entries of M row by row and then those of b.
char* put_records(const system_records& s, long long first, long long last, char* out) {
  const long long matrix_records = static_cast<long long>(s.n) * s.n;
  long long r = first;
  for (int i = static_cast<int>(r / s.n), j = static_cast<int>(r % s.n);
       r < std::min(last, matrix_records); ++r) {
    out = put_matrix_record(out, i, j, s.m[i][j]);
    if (++j == s.n) j = 0, ++i;
  }
  for (; r < last; ++r) {
    const int i = static_cast<int>(r - matrix_records);
    out = put_rhs_record(out, i, s.b[i]);
  }
  return out;
}

// The chunks of text between the threads that form them and the one that writes them. The writer
// takes chunks in file order and forms any that no one has claimed yet itself, so it finishes the
// file alone if no other thread runs; every other thread claims the next chunk, forms it in the
// chunk's slot once the writer has emptied that slot, and hands it over. Hand-overs go through
// one atomic each, as waits of a few microseconds would be lost to sleeping and waking.
struct chunk_pipeline {
  struct slot {
    std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(CHUNK_CAPACITY);
    std::size_t length = 0;
    std::atomic<int> ready{-1};  // the chunk whose text is complete here
    std::atomic<int> free_for;   // the chunk that may be formed here next
  };

  const system_records& records;
  const int chunks;
  std::vector<slot> slots;
  std::atomic<int> next_chunk{0};  // the first chunk that no thread has claimed
  std::atomic<bool> writer_taken{false};
  std::atomic<bool> failed{false};
  int error = 0;  // errno of the failed write

  chunk_pipeline(const system_records& r, int slot_count)
      : records(r),
        chunks(static_cast<int>((r.count() + RECORDS_PER_CHUNK - 1) / RECORDS_PER_CHUNK)),
        slots(slot_count) {
    for (int s = 0; s < slot_count; ++s) slots[s].free_for = s;
  }

  slot& slot_of(int c) { return slots[c % slots.size()]; }

  void form(int c, slot& s) {
    const long long first = static_cast<long long>(c) * RECORDS_PER_CHUNK;
    const long long last = std::min(first + RECORDS_PER_CHUNK, records.count());
    s.length = put_records(records, first, last, s.text.get()) - s.text.get();
  }

  void wait_for(const std::atomic<int>& value, int wanted) const {
    for (int seen = value.load(); seen != wanted && !failed; seen = value.load()) value.wait(seen);
  }

  void form_chunks() {
    for (int c = next_chunk++; c < chunks; c = next_chunk++) {
      slot& s = slot_of(c);
      wait_for(s.free_for, c);
      if (failed) return;
      form(c, s);
      s.ready = c;
      s.ready.notify_one();
    }
  }

  void write_chunks(int fd) {
    for (int c = 0; c < chunks; ++c) {
      slot& s = slot_of(c);
      int unclaimed = c;
      if (next_chunk.compare_exchange_strong(unclaimed, c + 1)) {
        form(c, s);
      } else {
        wait_for(s.ready, c);
      }
      if (const int failed_with = write_all(fd, s.text.get(), s.length); failed_with != 0) {
        error = failed_with;
        fail_all();
        return;
      }
      s.free_for = c + static_cast<int>(slots.size());
      s.free_for.notify_all();
    }
  }

  // Releases every thread that waits for a slot; none of them forms or writes anything more.
  void fail_all() {
    failed = true;
    next_chunk = chunks;
    for (slot& s : slots) {
      s.free_for = -1;
      s.free_for.notify_all();
    }
  }
};

// Forms and writes the records on up to `threads` threads; returns the errno of the first write
// that failed, or 0.
int write_records(int fd, const system_records& records, int threads) {
  const int formers = std::min(threads - 1, MAX_FORMING_THREADS);
  chunk_pipeline pipeline(records, formers + SPARE_SLOTS);
  run_on_threads(std::min(formers + 1, pipeline.chunks), [&] {
    if (!pipeline.writer_taken.exchange(true)) {
      pipeline.write_chunks(fd);
    } else {
      pipeline.form_chunks();
    }
  });
  return pipeline.error;
}

}  // namespace

char* put_matrix_record(char* out, int i, int j, double value) {
  *out++ = '\n';
  return format_e20(put_index_field(put_index_field(out, i), j), value);
}

char* put_rhs_record(char* out, int i, double value) {
  *out++ = '\n';
  return format_e20(put_index_field(out, i), value);
}

namespace {

// The length of the file as generated values make it, every exponent two digits wide: reserved
// ahead, so that a full disk is found before the writing where the filesystem can tell.
long long system_file_length(int n) {
  const long long order_length = std::snprintf(nullptr, 0, ORDER_RECORD, n);
  if (n <= 0) return order_length;
  return order_length + static_cast<long long>(n) * n * MATRIX_RECORD_LENGTH +
         static_cast<long long>(n) * (RHS_RECORD_MAX_LENGTH - 1);
}

}  // namespace

std::string write_system_file(output_file& out, int n, const matrix& m, const vector& b) {
  out.reserve(system_file_length(n));
  char order[16];
  const int order_length = std::snprintf(order, sizeof order, ORDER_RECORD, n);
  int error = write_all(out.fd(), order, static_cast<std::size_t>(order_length));
  if (error == 0 && n > 0) error = write_records(out.fd(), {n, m, b}, available_cpus());
  return error == 0 ? std::string() : out.write_failure(error);
}

std::string write_system_file(const char* name, int n, const matrix& m, const vector& b) {
  output_file out;
  std::string why = out.open_file(name);
  if (why.empty()) why = write_system_file(out, n, m, b);
  if (why.empty()) why = out.commit();
  return why;
}
