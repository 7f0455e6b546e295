// Synthetic archives and typed batches for the benchmarks: games and previews with titles of 5
// to 40 characters (some with code page 437 letters), months from a small set, four-digit years
// and scores, laid out by the program's own encode().
//
//   vekarchive-gen archive DIR GAMES PREVIEWS [--month M] [--seed S]
//       writes DIR/games.dat and DIR/prev.dat. The last game is titled "Ultimo gioco #GAMES" and
//       the last preview "Ultima preview #PREVIEWS"; no other title holds a '#', so a search
//       for either finds only the last record and a title with a '#' misses everything.
//   vekarchive-gen batch FILE COUNT [--seed S]
//       writes the input of a session that types COUNT games in one batch, then leaves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"

namespace {

// A small, fast, repeatable generator (splitmix64), so that every run builds the same archive.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char* const kMonths[] = {"Gennaio",   "Febbraio", "Marzo",    "Aprile",
                               "Maggio",    "Giugno",   "Luglio",   "Agosto",
                               "Settembre", "Ottobre",  "Novembre", "Dicembre"};

// Words of titles; some hold è (8A), à (85), ù (97), é (82), ò (95) or ì (8D).
const char* const kWords[] = {
    "Super", "Mega",   "Turbo",    "Space",     "Dungeon",  "Quest",     "Racer",    "Soccer",
    "Ninja", "Dragon", "Castle",   "Citt\x85",  "Virt\x97", "Perch\x82", "Caff\x8A", "Pi\x97",
    "Eroi",  "Fuga",   "Tempesta", "Cos\x8D",   "Per\x95",  "Strike",    "Legend",   "Of",
    "The",   "Lost",   "Kingdom",  "Pilota",    "Galassia", "Missione",  "Arcade",   "II",
    "III",   "Deluxe", "Fantasy",  "Labirinto", "Corsa",    "Notte",     "Isola",    "Tesoro"};

constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A title of 5 to 40 characters made of words.
std::string title(Random& random) {
  std::size_t target = 5 + random.below(36);
  std::string text;
  while (text.size() < target) {
    if (!text.empty()) text += ' ';
    text += kWords[random.below(kWordCount)];
  }
  if (text.size() > 40) text.resize(40);
  while (text.size() < 5)
    text += 'X';
  return text;
}

std::string year(Random& random) {
  return std::to_string(1985 + random.below(15));
}

// Scores as magazines print them: "87%", "8" or "7.5".
std::string score(Random& random) {
  switch (random.below(3)) {
    case 0:
      return std::to_string(40 + random.below(60)) + "%";
    case 1:
      return std::to_string(1 + random.below(10));
    default:
      return std::to_string(1 + random.below(9)) + ".5";
  }
}

std::string month(Random& random, const char* fixed) {
  return fixed != nullptr ? fixed : kMonths[random.below(12)];
}

// Writes records in large blocks.
struct Writer {
  std::FILE* file;
  std::vector<unsigned char> block;
  std::size_t used = 0;
  std::size_t record_size;
  Writer(std::FILE* f, std::size_t size) : file(f), block(size * 4096), record_size(size) {}
  unsigned char* next() {
    if (used == block.size()) flush();
    unsigned char* at = block.data() + used;
    used += record_size;
    return at;
  }
  void flush() {
    if (used > 0 && std::fwrite(block.data(), 1, used, file) != used) {
      std::perror("write");
      std::exit(1);
    }
    used = 0;
  }
};

std::FILE* create(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

void finish(std::FILE* file, const std::string& path) {
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void write_archive(const std::string& directory, long games, long previews, const char* fixed_month,
                   std::uint64_t seed) {
  Random random{seed};
  std::string path = directory + "/games.dat";
  std::FILE* file = create(path);
  {
    Writer writer(file, kGameRecordSize);
    for (long i = 0; i < games; ++i) {
      GAME game;
      store(game.MESE, month(random, fixed_month));
      store(game.ANNO, year(random));
      store(game.VOTO, score(random));
      store(game.NOME, i + 1 == games ? "Ultimo gioco #" + std::to_string(games) : title(random));
      encode(game, writer.next());
    }
    writer.flush();
  }
  finish(file, path);

  path = directory + "/prev.dat";
  file = create(path);
  {
    Writer writer(file, kPrevRecordSize);
    for (long i = 0; i < previews; ++i) {
      PREV preview;
      store(preview.MESE, month(random, fixed_month));
      store(preview.ANNO, year(random));
      store(preview.NOME,
            i + 1 == previews ? "Ultima preview #" + std::to_string(previews) : title(random));
      encode(preview, writer.next());
    }
    writer.flush();
  }
  finish(file, path);
}

void write_batch(const std::string& path, long count, std::uint64_t seed) {
  Random random{seed};
  std::FILE* file = create(path);
  std::string text = "1\n1\nMarzo\n1990\n" + std::to_string(count) + "\n";
  for (long i = 0; i < count; ++i) {
    text += title(random);
    text += '\n';
    text += score(random);
    text += '\n';
    if (text.size() > (1u << 20)) {
      std::fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  text += "0\n0\n";
  std::fwrite(text.data(), 1, text.size(), file);
  finish(file, path);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: vekarchive-gen archive DIR GAMES PREVIEWS [--month M] [--seed S]\n"
      "       vekarchive-gen batch FILE COUNT [--seed S]\n",
      stderr);
  std::exit(2);
}

long count_of(const char* text) {
  char* rest = nullptr;
  long value = std::strtol(text, &rest, 10);
  if (*rest != '\0' || value < 0) usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) usage();
  std::string_view command = argv[1];
  const char* fixed_month = nullptr;
  std::uint64_t seed = 1990;
  int positional = command == "archive" ? 5 : 4;
  if (argc < positional) usage();
  for (int i = positional; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) usage();
    if (flag == "--month")
      fixed_month = argv[++i];
    else if (flag == "--seed")
      seed = static_cast<std::uint64_t>(count_of(argv[++i]));
    else
      usage();
  }
  if (command == "archive")
    write_archive(argv[2], count_of(argv[3]), count_of(argv[4]), fixed_month, seed);
  else if (command == "batch")
    write_batch(argv[2], count_of(argv[3]), seed);
  else
    usage();
  return 0;
}
