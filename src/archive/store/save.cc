// The passes of a save over the ways of safe_replace.h and side_file.h, and the outcome's words.
#include "archive/store/save.h"

#include <cstdio>
#include <cstring>

#include "archive/store/kept_names.h"
#include "archive/store/side_file.h"
#include "platform/messages.h"

namespace {

using platform::Result;

// Takes one save through at most two passes of content: the first into the file itself, the
// second, where that file has to stay as it is, into a side file. A caller begins the save, gives
// the whole content and finishes the pass for as long as `wants_content` holds, then reads the
// outcome. `open` carries this loop: it is true while a pass waits for content, and a failed first
// pass may set it again. The functions at the end turn the recorded outcome into sentences.
void end_as(Save& save, SaveEnd end, std::string why) {
  save.open = false;
  save.outcome.end = end;
  save.outcome.why = std::move(why);
}

// The file stays as it is for `why`: the content goes beside it where it may, else nowhere.
void keep_beside_or_fail(Save& save, const std::string& why) {
  if (!save.may_keep_beside) {
    end_as(save, SaveEnd::kNotSaved, why);
    return;
  }
  // Stored before the side file is tried, because `finish_pass` reads it back from the outcome
  // when the second pass ends.
  save.outcome.why = why;
  save.to_side_file = true;
  // This starts from a fresh Replacement, so the first failure and the flags of the attempt on the
  // file itself do not carry over into the new pass.
  Result r = begin_side_file(save.replacement, save.name, kSideFileMark);
  // Taken before the result is looked at: even on failure the target holds the last name tried,
  // which `told` shows with `beside_failure`.
  save.outcome.beside = save.replacement.target;
  if (!r.ok()) {
    save.outcome.beside_failure = describe_without_file(r);
    end_as(save, SaveEnd::kNotSaved, why);
    return;
  }
  save.open = true;
}

// Where a failure leaves the save: the new content in place after all, beside the file, or
// nowhere. `why` is the failure in words.
void after_failure(Save& save, const Result& result) {
  const Replacement& replacement = save.replacement;
  std::string why = describe_without_file(result);
  // Asked before anything else: once the new content has taken the target's place, the save can be
  // neither "left as it is" nor "not saved", whatever failed later.
  if (replacement.new_content_in_place) {
    end_as(save, SaveEnd::kNotDurable, why);
    return;
  }
  if (replacement.keep_beside) {
    keep_beside_or_fail(save, why);
    return;
  }
  // `began` is set only after the room was reserved, so a failure to open or to reserve does not
  // say that the file may be incomplete.
  if (save.began && replacement.by == ReplaceBy::kInPlace)
    why = platform::fill(tr("{1} (it was rewritten in place and may be incomplete)"), {why});
  end_as(save, SaveEnd::kNotSaved, why);
}

}  // namespace

void begin_save(Save& save, const std::string& name, const Reached& loaded, std::uint64_t size,
                bool may_keep_beside) {
  save = Save{};
  save.name = name;
  save.outcome.name = name;
  // Only the address is kept, here and in the replacement, so `loaded` must outlive the save.
  save.loaded = &loaded;
  save.size = size;
  save.may_keep_beside = may_keep_beside;
  Result r = begin_replacement(save.replacement, name, &loaded);
  if (r.ok()) r = reserve_room(save.replacement, static_cast<platform::Offset>(size));
  if (!r.ok()) {
    // The save may be open again after this: a side file then waits for the content, while `began`
    // stays false.
    after_failure(save, r);
    return;
  }
  save.open = true;
  save.began = true;
}

void begin_save_beside(Save& save, const std::string& name, const std::string& why) {
  save = Save{};
  save.name = name;
  save.outcome.name = name;
  // Without this, `keep_beside_or_fail` would end the save as kNotSaved before trying a side file.
  save.may_keep_beside = true;
  keep_beside_or_fail(save, why);
}

void leave_unsaved(Save& save, const std::string& name, const std::string& why) {
  save = Save{};
  save.name = name;
  save.outcome.name = name;
  end_as(save, SaveEnd::kNotSaved, why);
}

bool wants_content(const Save& save) {
  return save.open;
}

void append_content(Save& save, const void* data, std::size_t size) {
  append(save.replacement, data, size);
}

void finish_pass(Save& save) {
  // A save that ended at its beginning, or a second call, leaves the recorded outcome as it was.
  if (!save.open) return;
  Result r = finish_replacement(save.replacement);
  if (save.to_side_file) {
    // A side file whose name did not last still holds the content where it stands.
    if (r.ok() || save.replacement.new_content_in_place) {
      // `end_as` takes the text by value, so the outcome's own string is copied before that field
      // is assigned.
      end_as(save, SaveEnd::kKeptBeside, save.outcome.why);
      return;
    }
    save.outcome.beside_failure = describe_without_file(r);
    end_as(save, SaveEnd::kNotSaved, save.outcome.why);
    return;
  }
  if (r.ok()) {
    save.outcome.unguarded = save.replacement.by == ReplaceBy::kInPlace;
    end_as(save, SaveEnd::kReplaced, "");
    return;
  }
  // Cleared first, since `after_failure` may set it again. If the file changed meanwhile,
  // `keep_beside` leads to a side file, `open` becomes true, and the caller has to give the whole
  // content once more from its first byte.
  save.open = false;
  after_failure(save, r);
}

void abandon_save(Save& save) {
  abandon_replacement(save.replacement);
  // The archive file's own new content may have taken its place already; a side file's never
  // counts.
  bool in_place = !save.to_side_file && save.replacement.new_content_in_place;
  save.open = false;
  // Only the end is set, not `why`: a string could need memory that has run out.
  // `told_out_of_memory` supplies the words instead.
  save.outcome.end = in_place ? SaveEnd::kNotDurable : SaveEnd::kNotSaved;
}

const SaveOutcome& outcome(const Save& save) {
  return save.outcome;
}

std::string told(const SaveOutcome& o) {
  switch (o.end) {
    case SaveEnd::kReplaced:
      if (!o.unguarded) return "";
      return platform::fill(tr("{1} was rewritten in place, since no new file can be created "
                               "beside it: a crash during the save could have left it incomplete"),
                            {o.name});
    case SaveEnd::kNotDurable:
      return platform::fill(tr("{1} was saved, but may not survive a crash: {2}"), {o.name, o.why});
    case SaveEnd::kKeptBeside:
      return platform::fill(tr("{1} was left as it is ({2}); this run's list is in {3}"),
                            {o.name, o.why, o.beside});
    case SaveEnd::kNotSaved:
      // A name here means that a side file was tried, so there are two reasons to tell: why the
      // file was left, and why the side file failed.
      if (!o.beside.empty())
        return platform::fill(tr("{1} was left as it is ({2}), and this run's list could not be "
                                 "saved beside it: {3} {4}"),
                              {o.name, o.why, o.beside, o.beside_failure});
      return platform::fill(tr("{1} was not saved: {2}"), {o.name, o.why});
  }
  return "";
}

std::string told_kept(const SaveOutcome& o) {
  if (o.end == SaveEnd::kKeptBeside)
    return platform::fill(tr("{1} is as it was; this run's list is kept in {2}: to take it back, "
                             "move it over {1} (mv {2} {1}) while no run uses the archive"),
                          {o.name, o.beside});
  if (o.beside.empty())
    return platform::fill(tr("{1} is as it was; this run's changes to it are lost, since no file "
                             "could be made beside it"),
                          {o.name});
  return platform::fill(tr("{1} is as it was; this run's changes to it are lost, since no file "
                           "could be made beside it ({2}: {3})"),
                        {o.name, o.beside, o.beside_failure});
}

bool is_failure(const SaveOutcome& o) {
  // kNotDurable counts as a failure although the file holds the content, while an unguarded
  // replacement does not, although `told` has a sentence for it.
  return o.end != SaveEnd::kReplaced;
}

const char* told_out_of_memory(const Save& save, const std::string& name) {
  // Put together without memory of its own: the name in the place that the sentence gives it.
  static char line[512];
  const char* sentence = save.outcome.end == SaveEnd::kNotDurable
                             ? tr("{1} was saved, but may not survive a crash: memory ran out")
                             : tr("{1} was not saved: memory ran out");
  const char* place = std::strstr(sentence, "{1}");
  if (place == nullptr) return sentence;
  // For "{1} was not saved: memory ran out" the place is at 0, so nothing precedes the name, and
  // `place + 3` skips the three characters of "{1}". A result over 511 characters is cut, and the
  // next call overwrites the buffer.
  std::snprintf(line, sizeof line, "%.*s%s%s", static_cast<int>(place - sentence), sentence,
                name.c_str(), place + 3);
  return line;
}
