// Micro-benchmarks of the inner routines, run in-process: the number reader and the text read
// on a standard input of many lines, the record layout both ways, the load of a file of games
// and the shows into /dev/null. Standard input is a memory file that is rewound before it ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/nodes.h"
#include "console/dialogue.h"
#include "console/number_reader.h"
#include "platform/io.h"

namespace {

constexpr int kLines = 100000;

int memory_file(const std::string& content) {
  int fd = ::memfd_create("bench", MFD_CLOEXEC);
  if (fd < 0 || !platform::write_stream(fd, content.data(), content.size()).ok()) std::abort();
  return fd;
}

// Standard input holding kLines lines made by `line`, standard output /dev/null.
struct Console {
  platform::Streams saved = platform::streams;
  int in;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  template <typename Line>
  explicit Console(Line line) {
    std::string content;
    for (int i = 0; i < kLines; ++i)
      content += line(i);
    in = memory_file(content);
    platform::streams = {in, null, null};
    rewind();
  }
  ~Console() {
    reset_console();
    platform::streams = saved;
    ::close(in);
    ::close(null);
  }
  void rewind() {
    ::lseek(in, 0, SEEK_SET);
    reset_console();
  }
};

// Runs `read` once per iteration, rewinding the input after its kLines lines.
template <typename Read>
void read_lines(benchmark::State& state, Console& console, Read read) {
  int left = kLines;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      console.rewind();
      left = kLines;
      state.ResumeTiming();
    }
    read();
    --left;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadNumber(benchmark::State& state) {
  Console console([](int i) {
    switch (i % 4) {
      case 0:
        return std::to_string(i) + "\n";
      case 1:
        return std::string("  ") + std::to_string(i % 60) + "\n";
      case 2:
        return std::string("3\r\n");
      default:
        return std::string("-1000000 and the rest\n");
    }
  });
  read_lines(state, console, [] { benchmark::DoNotOptimize(read_number()); });
}
BENCHMARK(BM_ReadNumber);

void BM_ReadText(benchmark::State& state) {
  Console console([](int i) {
    std::string title = "Caff\x8A Dungeon Quest " + std::to_string(i);
    title.resize(5 + static_cast<std::size_t>(i % 36), 'x');
    return title + (i % 2 ? "\r\n" : "\n");
  });
  read_lines(state, console, [] { benchmark::DoNotOptimize(read_text()); });
}
BENCHMARK(BM_ReadText);

void BM_ReadChoice(benchmark::State& state) {
  Console console([](int i) { return std::string(1, static_cast<char>('0' + i % 6)) + "\n"; });
  read_lines(state, console, [] { benchmark::DoNotOptimize(read_choice()); });
}
BENCHMARK(BM_ReadChoice);

GAME sample_game(int i) {
  GAME game;
  store(game.MESE, "Settembre");
  store(game.ANNO, "1990");
  store(game.VOTO, std::to_string(40 + i % 60) + "%");
  std::string title = "Perch\x82 Dragon Castle " + std::to_string(i);
  title.resize(5 + static_cast<std::size_t>(i % 36), 'x');
  store(game.NOME, title);
  return game;
}

constexpr int kRecords = 4096;

void BM_EncodeGames(benchmark::State& state) {
  std::vector<GAME> games;
  for (int i = 0; i < kRecords; ++i)
    games.push_back(sample_game(i));
  std::vector<unsigned char> bytes(kRecords * kGameRecordSize);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i)
      encode(games[i], bytes.data() + i * kGameRecordSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kGameRecordSize);
}
BENCHMARK(BM_EncodeGames);

void BM_DecodeGames(benchmark::State& state) {
  std::vector<unsigned char> bytes(kRecords * kGameRecordSize);
  for (int i = 0; i < kRecords; ++i)
    encode(sample_game(i), bytes.data() + i * kGameRecordSize);
  std::vector<GAME> games(kRecords);
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i)
      decode(bytes.data() + i * kGameRecordSize, games[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kGameRecordSize);
}
BENCHMARK(BM_DecodeGames);

// The load of a file of state.range(0) games held in memory: block reads, node allocations and
// decoding. The nodes are released between runs and come back from the free list, so page
// faults of fresh memory are not in these figures; the scenarios measure those.
void BM_LoadGames(benchmark::State& state) {
  auto count = static_cast<std::size_t>(state.range(0));
  std::string content(count * kGameRecordSize, '\0');
  for (std::size_t i = 0; i < count; ++i)
    encode(sample_game(static_cast<int>(i)),
           reinterpret_cast<unsigned char*>(content.data()) + i * kGameRecordSize);
  int fd = memory_file(content);
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  for (auto _ : state) {
    bind(FG, name.c_str(), kGameRecordSize);
    open_for_load(FG);
    PGAME head = nullptr;
    CARICAGIOCHI(FG, head);
    state.PauseTiming();
    release_list(head);
    state.ResumeTiming();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(count));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(content.size()));
}
BENCHMARK(BM_LoadGames)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ShowLines(benchmark::State& state) {
  Console console([](int) { return std::string(); });
  NOMI title;
  store(title, "Caff\x8A Dungeon Quest");
  for (auto _ : state) {
    show_line("Mese  : ", title);
    show_line("#  MENU PRINCIPALE  #");
  }
  flush_output();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ShowLines);

void BM_ShowBlankLines(benchmark::State& state) {
  Console console([](int) { return std::string(); });
  for (auto _ : state)
    show_blank_lines(1000000);
  flush_output();
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ShowBlankLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
