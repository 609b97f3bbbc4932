// Writing the system file. The records are cut into chunks, formed on several threads while the
// system is still being built. Where every record's place in the file is known before it is formed
// (a regular file that no one reads before it is complete), each thread writes the chunks it forms
// at their places itself, and on one or two threads the values of a symmetric M are formatted
// once for both of their places. Anything else gets the chunks in file order: a few threads form
// them ahead into a ring of slots while one thread writes them, so no more text than the ring
// holds is ever in memory.
#include "system_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "output_file.h"
#include "paired_text.h"
#include "parallel.h"
#include "same_bits.h"
#include "system_builder.h"
#include "test_system.h"

namespace gen_test_system::detail {

namespace {

constexpr const char* ORDER_RECORD = "%d";
// A chunk is about 300 KB of text: every write into a file has a cost of its own beside its
// bytes, and measured here, half as many writes of twice the size took about a millisecond less
// at order 700. Writes into one file go one at a time, so more than a few threads forming would
// only wait. A text for each forming thread, and in the ring two spare slots that let them run
// ahead while a chunk is written, bound the text held in memory to 1.2 MB where chunks are placed
// and 1.8 MB in the ring.
constexpr int RECORDS_PER_CHUNK = 8192;
constexpr int MAX_FORMING_THREADS = 4;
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

// The line feed and the index fields of the record of M[i][j]; returns where its value goes.
char* put_matrix_prefix(char* out, int i, int j) {
  *out = '\n';
  return put_index_field(put_index_field(out + 1, i), j);
}

// Where record r of a system of order n starts, counted from the start of the first, when every
// record before it has its usual length.
long long usual_start(int n, long long r) {
  const long long matrix_records = static_cast<long long>(n) * n;
  return std::min(r, matrix_records) * MATRIX_RECORD_LENGTH +
         std::max(r - matrix_records, 0LL) * RHS_RECORD_LENGTH;
}

struct system_records {
  int n;
  matrix_rows m;
  const double* b;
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

// Writes all of a run of buffers, in one call where the system takes it all, retrying short
// writes and interrupted calls; 0 or the errno.
int write_all_parts(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t done = ::writev(fd, parts, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    for (auto left = static_cast<std::size_t>(done); left > 0 && count > 0;) {
      const std::size_t taken = std::min(left, parts->iov_len);
      parts->iov_base = static_cast<char*>(parts->iov_base) + taken;
      parts->iov_len -= taken;
      left -= taken;
      if (parts->iov_len == 0) ++parts, --count;
    }
  }
  return 0;
}

// Runs every task of the builder, if any, that no other thread has claimed.
void build_all(system_builder* builder) {
  if (builder != nullptr) {
    while (builder->run_one_task()) {
    }
  }
}

// The records cut into chunks, and the system builder, if any, whose rows they wait for.
struct record_chunks {
  const system_records& records;
  system_builder* const builder;  // null for a system already built
  const int count;

  record_chunks(const system_records& r, system_builder* b)
      : records(r),
        builder(b),
        count(static_cast<int>((r.count() + RECORDS_PER_CHUNK - 1) / RECORDS_PER_CHUNK)) {}

  long long first_record(int c) const { return static_cast<long long>(c) * RECORDS_PER_CHUNK; }
  long long end_record(int c) const {
    return std::min(first_record(c) + RECORDS_PER_CHUNK, records.count());
  }

  // The rows of M that must be final before chunk c is formed: those of its entries of M, and as
  // many as the index of its last entry of b, since b[i] is final with row i.
  int rows_needed(int c) const {
    const long long last = end_record(c) - 1;
    const long long matrix_records = static_cast<long long>(records.n) * records.n;
    const long long rows_of_m =
        first_record(c) < matrix_records ? std::min(last, matrix_records - 1) / records.n + 1 : 0;
    const long long rows_of_b = last >= matrix_records ? last - matrix_records + 1 : 0;
    return static_cast<int>(std::max(rows_of_m, rows_of_b));
  }

  // The text of chunk c at `out`; returns its length.
  std::size_t form(int c, char* out) const {
    return static_cast<std::size_t>(put_records(records, first_record(c), end_record(c), out) -
                                    out);
  }
};

// Returns once the rows that chunk c of `chunks` needs are final, running the builder's tasks
// meanwhile where asked to, rather than only waiting.
template <class Chunks>
void wait_for_rows(const Chunks& chunks, int c, bool build_meanwhile) {
  system_builder* const builder = chunks.builder;
  if (builder == nullptr) return;
  const int wanted = chunks.rows_needed(c);
  while (builder->rows_final().load() < wanted && build_meanwhile && builder->run_one_task()) {
  }
  builder->rows_final().wait_at_least(wanted);
}

// Where the chunks of a file with places go, and what stopped the placing. The places assume every
// record of the usual length: a chunk that comes out otherwise, or a write that fails, stops it
// all, and the file must then be written again in order. Each thread forms its chunks in a text of
// its own and writes them itself: handing every chunk to one writer would cost a wake-up for each,
// and in a virtual machine a wake-up can take milliseconds.
struct places {
  const int fd;
  const off_t start;  // where the first record goes
  const int n;
  std::vector<std::unique_ptr<char[]>> texts;  // one for each thread that forms
  std::atomic<int> next_text{0};
  std::atomic<bool> unusual{false};
  std::atomic<int> error{0};  // errno of the first failed write

  places(int descriptor, off_t at, int order, int formers)
      : fd(descriptor), start(at), n(order), texts(static_cast<std::size_t>(formers)) {
    for (auto& text : texts) text = std::make_unique_for_overwrite<char[]>(CHUNK_CAPACITY);
  }

  bool stopped() const { return unusual || error != 0; }

  // A text for the calling thread to form chunks in, or null once every one is taken.
  char* take_text() {
    const auto t = static_cast<std::size_t>(next_text++);
    return t < texts.size() ? texts[t].get() : nullptr;
  }

  // Writes the text of records first .. end - 1 at their place. False, with the reason kept, if
  // the text is not as long as records of the usual length make it, or the write failed.
  bool put(const char* text, std::size_t length, long long first, long long end) {
    const long long at = usual_start(n, first);
    if (static_cast<long long>(length) != usual_start(n, end) - at) {
      unusual = true;
      return false;
    }
    if (const int failed_with = write_all_at(fd, text, length, start + at); failed_with != 0) {
      int none = 0;
      error.compare_exchange_strong(none, failed_with);
      return false;
    }
    return true;
  }
};

// A symmetric M, on a thread or two: strips with each value formatted once (paired_text.h), then
// b as one chunk. With more threads the formatting is no longer what decides the time, and the
// texts that pass from strip to strip between the caches of several CPUs cost more than the
// formatting they save: measured here, runs on 4 to 14 CPUs took about a millisecond (5 to 7 %)
// longer paired, runs on 1 or 2 CPUs 3 to 14 % less.
constexpr int MAX_PAIRING_FORMERS = 2;
static_assert(paired_strips::TEXT_CAPACITY <= CHUNK_CAPACITY);
static_assert(MAX_ORDER * RHS_RECORD_MAX_LENGTH <= CHUNK_CAPACITY);

// The chunks of strips, with the same interface as record_chunks.
struct strip_chunks {
  const system_records& records;
  system_builder* const builder;  // null for a system already built
  paired_strips strips;
  const int count;

  strip_chunks(const system_records& r, system_builder* b)
      : records(r), builder(b), strips(r.m, r.n, b), count(strips.count() + 1) {}

  bool of_m(int c) const { return c < strips.count(); }
  long long first_record(int c) const {
    return static_cast<long long>(of_m(c) ? strips.first_row(c) : records.n) * records.n;
  }
  long long end_record(int c) const {
    return of_m(c) ? static_cast<long long>(strips.end_row(c)) * records.n : records.count();
  }
  int rows_needed(int c) const { return of_m(c) ? strips.end_row(c) : records.n; }

  // The text of chunk c at `out`; returns its length, 0 where a record of unusual length stopped
  // the strip.
  std::size_t form(int c, char* out) {
    if (!of_m(c))
      return static_cast<std::size_t>(put_records(records, first_record(c), end_record(c), out) -
                                      out);
    if (!strips.form(c, out)) return 0;
    return static_cast<std::size_t>(end_record(c) - first_record(c)) * MATRIX_RECORD_LENGTH;
  }
};

// Each thread builds first where a builder is given, then forms the next chunk once its rows are
// final and writes it at its place.
template <class Chunks>
struct placed_chunks {
  Chunks chunks;
  places& place;
  std::atomic<int> next_chunk{0};

  placed_chunks(const system_records& r, system_builder* b, places& p) : chunks(r, b), place(p) {}

  void build_and_place_chunks() {
    build_all(chunks.builder);
    char* const text = place.take_text();
    if (text == nullptr) return;
    for (int c = next_chunk++; c < chunks.count && !place.stopped(); c = next_chunk++) {
      wait_for_rows(chunks, c, false);
      const std::size_t length = chunks.form(c, text);
      if (!place.put(text, length, chunks.first_record(c), chunks.end_record(c))) return;
    }
  }

  void run(int threads) {
    run_on_threads(threads, [this] { build_and_place_chunks(); });
  }
};

// Whether M is symmetric bit for bit, as every generated system's is.
bool symmetric(const system_records& s) {
  for (int i = 0; i < s.n; ++i) {
    for (int j = 0; j < i; ++j) {
      if (!same_bits(s.m[i][j], s.m[j][i])) return false;
    }
  }
  return true;
}

// The chunks of text between the threads that form them and the one that writes them. The writer
// takes chunks in file order and forms any that no one has claimed yet itself, so it finishes the
// file alone if no other thread runs; every other thread claims the next chunk, forms it in the
// chunk's slot once the writer has emptied that slot, and hands it over. The writer sends every
// chunk that is ready in one call. Where the system is still being built, a chunk waits for its
// rows to be final, and the writer, rather than wait, builds.
struct chunk_pipeline {
  struct slot {
    std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(CHUNK_CAPACITY);
    std::size_t length = 0;
    wait_word ready{-1};  // the chunk whose text is complete here
    wait_word free_for;   // the chunk that may be formed here next
  };

  const record_chunks chunks;
  std::vector<slot> slots;
  std::atomic<int> next_chunk{0};  // the first chunk that no thread has claimed
  std::atomic<bool> writer_taken{false};
  std::atomic<bool> failed{false};
  int error = 0;  // errno of the failed write

  chunk_pipeline(const system_records& r, system_builder* b, int slot_count)
      : chunks(r, b), slots(slot_count) {
    for (int s = 0; s < slot_count; ++s) slots[s].free_for.store(s);
  }

  slot& slot_of(int c) { return slots[c % slots.size()]; }

  void form(int c, slot& s) { s.length = chunks.form(c, s.text.get()); }

  void wait_for(const wait_word& value, int wanted) const {
    for (int seen = value.load(); seen < wanted && !failed; seen = value.load())
      value.wait_while_equal(seen);
  }

  void build_and_form_chunks() {
    build_all(chunks.builder);
    for (int c = next_chunk++; c < chunks.count; c = next_chunk++) {
      wait_for_rows(chunks, c, false);
      slot& s = slot_of(c);
      wait_for(s.free_for, c);
      if (failed) return;
      form(c, s);
      s.ready.store(c);
    }
  }

  // Chunk c complete in its slot: formed here if no one has claimed it. While another thread forms
  // it, the writer builds, or forms the next unclaimed chunk if its slot is free and its rows are
  // final, and sleeps only when there is neither to do.
  void take(int c) {
    slot& s = slot_of(c);
    int unclaimed = c;
    if (next_chunk.compare_exchange_strong(unclaimed, c + 1)) {
      wait_for_rows(chunks, c, true);
      form(c, s);
      return;
    }
    for (int seen = s.ready.load(); seen < c && !failed; seen = s.ready.load()) {
      if (chunks.builder != nullptr && chunks.builder->run_one_task()) continue;
      if (!form_one_ahead()) s.ready.wait_while_equal(seen);
    }
  }

  // Forms the next unclaimed chunk if that needs no wait; false if it would.
  bool form_one_ahead() {
    int k = next_chunk.load();
    if (k >= chunks.count) return false;
    slot& t = slot_of(k);
    if (t.free_for.load() != k) return false;
    if (chunks.builder != nullptr && chunks.builder->rows_final().load() < chunks.rows_needed(k))
      return false;
    if (!next_chunk.compare_exchange_strong(k, k + 1)) return true;  // taken meanwhile: look again
    form(k, t);
    t.ready.store(k);
    return true;
  }

  void write_chunks(int fd) {
    std::vector<iovec> run(slots.size());
    for (int c = 0; c < chunks.count;) {
      take(c);
      int count = 0;
      do {
        slot& s = slot_of(c + count);
        run[count] = {s.text.get(), s.length};
        ++count;
      } while (count < static_cast<int>(slots.size()) && c + count < chunks.count &&
               slot_of(c + count).ready.load() == c + count);
      if (const int failed_with = write_all_parts(fd, run.data(), count); failed_with != 0) {
        error = failed_with;
        fail_all();
        return;
      }
      for (int k = 0; k < count; ++k, ++c)
        slot_of(c).free_for.store(c + static_cast<int>(slots.size()));
    }
  }

  // Releases every thread that waits for a slot; none of them forms or writes anything more.
  void fail_all() {
    failed = true;
    next_chunk = chunks.count;
    for (slot& s : slots) s.free_for.store(INT_MAX);
  }
};

// Where the records of `fd` may be written at their places: the offset of the first, or -1. Only
// a regular file has places, and one opened to append puts every write at its end.
off_t first_place(int fd) {
  struct stat file {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || flags < 0 || (flags & O_APPEND) != 0)
    return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

// Forms the records and writes each chunk at its place, building the system first where a builder
// is given; the errno of the first write that failed, or 0. `unusual` tells whether a record of
// unusual length stopped it before every chunk was in place.
int place_records(int fd, off_t start, const system_records& records, system_builder* builder,
                  int threads, bool& unusual) {
  places place(fd, start, records.n, std::min(threads, MAX_FORMING_THREADS));
  const int formers = static_cast<int>(place.texts.size());
  // Every thread builds; without building, no more threads than there are texts or chunks.
  const auto running = [&](int chunks) {
    return builder != nullptr ? threads : std::min(formers, chunks);
  };
  if (formers <= MAX_PAIRING_FORMERS && (builder != nullptr || symmetric(records))) {
    placed_chunks<strip_chunks> placed(records, builder, place);
    placed.run(running(placed.chunks.count));
  } else {
    placed_chunks<record_chunks> placed(records, builder, place);
    placed.run(running(placed.chunks.count));
  }
  unusual = place.unusual;
  return place.error;
}

// Forms the records and writes them in file order, building the system first where a builder is
// given; the errno of the first write that failed, or 0.
int stream_records(int fd, const system_records& records, system_builder* builder, int threads) {
  const int formers = std::min(threads - 1, MAX_FORMING_THREADS);
  chunk_pipeline pipeline(records, builder, formers + SPARE_SLOTS);
  run_on_threads(builder != nullptr ? threads : std::min(formers + 1, pipeline.chunks.count), [&] {
    if (!pipeline.writer_taken.exchange(true)) {
      pipeline.write_chunks(fd);
    } else {
      pipeline.build_and_form_chunks();
    }
  });
  return pipeline.error;
}

// Forms and writes the records on up to `threads` threads, building the system first where a
// builder is given; returns the errno of the first write that failed, or 0. Where `placeable`, no
// one reads the file before it is complete, so records go to their places in any order.
int write_records(int fd, const system_records& records, system_builder* builder, int threads,
                  bool placeable) {
  if (const off_t start = placeable ? first_place(fd) : -1; start >= 0) {
    bool unusual = false;
    const int error = place_records(fd, start, records, builder, threads, unusual);
    if (error == 0 && !unusual) return 0;
    // A record of unusual length, or a file that took no write at some place (as some filesystems
    // take writes only in order): all of the text is written again, in order, and a failure of that
    // is the one reported. The system is built by now.
    if (::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) < 0)
      return error != 0 ? error : errno;
    builder = nullptr;
  }
  return stream_records(fd, records, builder, threads);
}

// The length of the file as generated values make it, every exponent two digits wide: reserved
// ahead, so that a full disk is found before the writing where the filesystem can tell.
long long system_file_length(int n) {
  const long long order_length = std::snprintf(nullptr, 0, ORDER_RECORD, n);
  if (n <= 0) return order_length;
  return order_length + usual_start(n, static_cast<long long>(n) * n + n);
}

// The order, then the records, built first where a builder is given; 0 or the errno. `placeable`
// as for write_records.
int write_system(int fd, int n, matrix_rows m, const double* b, system_builder* builder,
                 int threads, bool placeable) {
  char order[16];
  const int order_length = std::snprintf(order, sizeof order, ORDER_RECORD, n);
  int error = write_all(fd, order, static_cast<std::size_t>(order_length));
  if (error == 0 && n > 0) error = write_records(fd, {n, m, b}, builder, threads, placeable);
  return error;
}

}  // namespace

char* put_matrix_record(char* out, int i, int j, double value) {
  return format_e20(put_matrix_prefix(out, i, j), value);
}

void put_matrix_record_of(char* out, int i, int j, const char* value) {
  std::memcpy(put_matrix_prefix(out, i, j), value, MATRIX_VALUE_LENGTH);
}

char* put_rhs_record(char* out, int i, double value) {
  *out++ = '\n';
  return format_e20(put_index_field(out, i), value);
}

std::string write_system_file(output_file& out, int n, matrix_rows m, const double* b,
                              int threads) {
  out.reserve(system_file_length(n));
  const int error =
      write_system(out.fd(), n, m, b, nullptr, threads_or_all(threads), out.is_private());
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

int build_and_write_system(int fd, working_set& ws, int n, int threads) {
  threads = threads_or_all(threads);
  if (n <= 0) return write_system(fd, n, ws.system.m, ws.system.b, nullptr, threads, true);
  system_builder builder(ws, n, threads);
  const int error = write_system(fd, n, ws.system.m, ws.system.b, &builder, threads, true);
  // A failed write may leave tasks unclaimed; the system is built all the same.
  build_all(&builder);
  return error;
}

std::string build_and_write_system_file(output_file& out, working_set& ws, int n, int threads) {
  out.reserve(system_file_length(n));
  const int error = build_and_write_system(out.fd(), ws, n, threads);
  return error == 0 ? std::string() : out.write_failure(error);
}

}  // namespace gen_test_system::detail
