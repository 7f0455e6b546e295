// Fuzz target: the load of arbitrary bytes as games.dat and as prev.dat. Each whole record
// becomes one node whose texts are the slots' first min(length, 60) bytes, nothing else; a
// save of what was loaded writes exactly those records and reloads to the same lists.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/nodes.h"
#include "console/dialogue.h"
#include "in_process.h"
#include "platform/io.h"

namespace {

// A text as the file's rules read it from a slot.
std::string slot_text(const std::string& bytes, std::size_t slot) {
  std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(bytes[slot]), 60);
  return bytes.substr(slot + 1, length);
}

bool well_formed(const NOMI& nomi) {
  if (nomi.length > 60) return false;
  for (std::size_t i = nomi.length; i < 60; ++i)
    if (nomi.text[i] != 0) return false;
  return true;
}

// The texts of every node, slot by slot, in list order.
template <typename Node>
std::vector<std::string> texts_of(const Node* head) {
  std::vector<std::string> texts;
  for (const Node* node = head; node != nullptr; node = node->NEXT) {
    const NOMI* fields[] = {&node->MESE, &node->ANNO, &node->NOME, nullptr};
    if constexpr (requires { node->VOTO; }) fields[3] = &node->VOTO;
    for (const NOMI* field : fields) {
      if (field == nullptr) continue;
      if (!well_formed(*field)) fuzzing::finding("a loaded text breaks the NOMI invariant");
      texts.emplace_back(view(*field));
    }
  }
  return texts;
}

// What the rules say the file's records hold, in the order texts_of lists them.
std::vector<std::string> expected_texts(const std::string& bytes, std::size_t record, bool game) {
  std::vector<std::string> texts;
  for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
    texts.push_back(slot_text(bytes, at));       // MESE
    texts.push_back(slot_text(bytes, at + 62));  // ANNO
    if (game) {
      texts.push_back(slot_text(bytes, at + 186));  // NOME
      texts.push_back(slot_text(bytes, at + 124));  // VOTO
    } else {
      texts.push_back(slot_text(bytes, at + 124));  // NOME
    }
  }
  return texts;
}

// The file as the save must write it: every slot with its length, its text and zeros.
std::string canonical(const std::string& bytes, std::size_t record) {
  std::string result;
  for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
    for (std::size_t slot = at; slot < at + record; slot += 62) {
      std::string text = slot_text(bytes, slot);
      std::string out(62, '\0');
      out[0] = static_cast<char>(text.size());
      std::copy(text.begin(), text.end(), out.begin() + 1);
      result += out;
    }
  }
  return result;
}

template <typename Node>
void load_file(ArchiveFile& file, const char* name, std::size_t record, Node*& head,
               void (*loader)(ArchiveFile&, Node*&)) {
  bind(file, name, record);
  open_for_load(file);
  loader(file, head);
  if (failure_reported() || !file.unread.ok())
    fuzzing::finding("a readable archive was marked unread");
}

template <typename Node>
void check(const std::string& bytes, const char* name, std::size_t record, bool game,
           void (*loader)(ArchiveFile&, Node*&), void (*saver)(ArchiveFile&, Node*)) {
  ArchiveFile file;
  Node* head = nullptr;
  load_file(file, name, record, head, loader);
  std::vector<std::string> loaded = texts_of(head);
  if (loaded != expected_texts(bytes, record, game))
    fuzzing::finding("the load differs from the file's records");

  saver(file, head);
  if (failure_reported()) fuzzing::finding("the save of a loaded list failed");
  bool exists = false;
  std::string saved = fuzzing::file_or_missing(name, exists);
  if (!exists || saved != canonical(bytes, record))
    fuzzing::finding("the save does not write exactly the loaded records");
  if (fuzzing::holds_temporary_file()) fuzzing::finding("a temporary file after a save");

  Node* again = nullptr;
  load_file(file, name, record, again, loader);
  if (texts_of(again) != loaded) fuzzing::finding("the saved file reloads to another list");
  release_list(head);
  release_list(again);
}

int null_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::enter_scratch_directory();
  if (null_fd < 0) null_fd = fuzzing::memory_file("discarded");
  fuzzing::clear(null_fd);
  platform::streams = {null_fd, null_fd, null_fd};
  reset_console();

  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzzing::clear_current_directory();
  fuzzing::write_file("games.dat", bytes);
  fuzzing::write_file("prev.dat", bytes);
  check<GameNode>(bytes, "games.dat", kGameRecordSize, true, CARICAGIOCHI, SALVAGIOCHI);
  check<PrevNode>(bytes, "prev.dat", kPrevRecordSize, false, CARICAPREV, SALVAPREV);
  reset_console();
  fuzzing::leave_scratch_directory();
  return 0;
}
