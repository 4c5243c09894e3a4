/*
 * Plays a sequence's steps over the menu tables and gathers messages and, when asked, a listing.
 * One Checker serves one call: run() makes the passes, play() handles a step by its kind, and both
 * work on state_, which carries the menu, the type lines still queued, whether identify has run
 * and the last kind of file saved. A step is judged by what the steps before it left there, so the
 * order of play matters. Notes collect per step during the passes, since a later step may add to
 * an earlier one, and list() puts them in step order at the end.
 */
#include "sequence_check.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "console.h"
#include "files.h"
#include "menu_keys.h"
#include "menus.h"

namespace {

const char kArrow[] = "\xE2\x86\x92";  // →
const char kFrom[] = "\xE2\x86\x90";   // ←
const char kInto[] = " \xE2\x80\xBA ";  // " › "

// A menu as the operator knows it: the main menu by its title, a sub-menu
// by the main menu's item that opens it.
std::string menu_name(MENU_STATE_T state) {
  const char* label = opening_label(state);
  if (label != nullptr) return label;
  const Menu* menu = menu_of(state);
  return menu != nullptr ? menu->title() : "?";
}

// A prompt as a listing shows it: quoted, without the line end of one that
// stands on a line of its own.
std::string prompt_text(const char* prompt) {
  std::string text = prompt;
  // The line end goes before con_shown sees the text, and only one goes: a prompt "Name:\n" is
  // listed as "Name:" in quotes.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return "\"" + con_shown(text) + "\"";
}

// Keeps references to the sequence and its path, which must outlive it. The played state, the
// notes and the messages build up in the members, so an object is good for a single run().
class Checker {
 public:
  Checker(const Sequence& sequence, const std::string& path, const LimitsFile* limits, const std::string& variant,
          bool listing)
      : seq_(sequence), path_(path), limits_(limits), listing_(listing), notes_(sequence.steps.size()),
        done_(sequence.steps.size(), !listing) {
    // named_ stays null without a limits file or a variant name, and a null named_ makes
    // note_limits() and unused_limits() go through all the variants in turn.
    if (limits_ != nullptr && !variant.empty()) named_ = find_variant(*limits_, variant);
  }

  SequenceCheck run();

 private:
  // Where the play stands.
  struct State {
    // A State is copied whole at each group's start, so whatever a second attempt has to begin
    // with belongs in here and not beside it.
    MENU_STATE_T menu = TOP_MENU;
    // Holds indexes into seq_.steps, oldest at the front, rather than texts, so that a note can
    // name the type step's line.
    std::deque<std::size_t> queued;  // type steps whose lines wait for a prompt
    bool identified = false;
    const char* saved = nullptr;     // the kind of the file saved last
  };
  // What a stretch of steps is played as.
  struct Pass {
    bool cleanup = false;
    // Empty in the main and the cleanup pass; say() reads it both to soften an error to a warning
    // and to word the message.
    std::string retry_of;  // the group whose second attempt this is
  };

  void play(std::size_t index, const Pass& pass);
  void play_keys(std::size_t index, const Step& step, const Pass& pass);
  // A prompt of step `index` takes the first line queued; false when none is.
  bool answer(std::size_t index, const char* prompt, const std::string& asker);
  void unanswered(const Pass& pass);
  void check_expansions(const Step& step, const std::string& text, const Pass& pass);
  void note_limits(std::size_t index, const Step& step, const Pass& pass);
  void unused_limits();
  // A step's notes are those of the first pass that plays it.
  void note(std::size_t index, const std::string& text) {
    if (!done_[index]) notes_[index].push_back(text);
  }
  // Steps are marked only when the pass is over. A type step played early gets its note when a
  // later key takes its line, and marking it at once would drop that note.
  void end_pass() {
    for (std::size_t i : played_) done_[i] = true;
    played_.clear();
  }
  // The path of a key step is worth making only for the listing.
  bool noting(std::size_t index) const { return !done_[index]; }
  // An empty file name means the step stands in the sequence itself and not in another file.
  std::string file_of(const std::string& file) const { return file.empty() ? path_ : file; }
  void say(const std::string& file, int line, bool error, const std::string& text, const Pass& pass);
  void say(const Step& step, bool error, const std::string& text, const Pass& pass) {
    say(file_of(step.file), step.line, error, text, pass);
  }
  void list();

  const Sequence& seq_;
  const std::string& path_;
  const LimitsFile* limits_;
  bool listing_;  // false: the messages alone (every step counts as noted)
  const LimitsVariant* named_ = nullptr;
  State state_;
  std::vector<std::vector<std::string>> notes_;
  std::vector<bool> done_;            // played in an earlier pass
  std::vector<std::size_t> played_;  // in this pass
  // Filled by play() and read by check_expansions() in the cleanup pass, so the cleanup has to be
  // played after the main steps. A name may stand here twice; it is only searched for.
  std::vector<std::string> main_sets_;  // the names a main step sets or measures
  SequenceCheck result_;
  // Holds the full texts of the messages given, place and severity included.
  std::set<std::string> said_;
};

// A message whose rendered text was given before is dropped: a step that presses the same key
// twice and lacks a line both times yields one message. Those kept stay in the order they were
// first met.
void Checker::say(const std::string& file, int line, bool error, const std::string& text, const Pass& pass) {
  CheckMessage m;
  m.file = file;
  m.line = line;
  // What only a group's second attempt meets fails that attempt alone.
  m.error = error && pass.retry_of.empty();
  m.text = pass.retry_of.empty() ? text : "on a second attempt of group " + con_shown(pass.retry_of) + ": " + text;
  if (said_.insert(check_message_text(m)).second) result_.messages.push_back(m);
}

bool Checker::answer(std::size_t index, const char* prompt, const std::string& asker) {
  if (state_.queued.empty()) return false;
  std::size_t type = state_.queued.front();
  state_.queued.pop_front();
  // The line has left the queue by now, as it must in either mode, or the next prompt would be
  // matched with the wrong one. Only the notes are spared without a listing.
  if (!listing_) return true;
  note(index, prompt_text(prompt) + " " + kFrom + " line " + std::to_string(seq_.steps[type].line));
  note(type, std::string(kArrow) + " " + prompt_text(prompt) + " (line " + std::to_string(seq_.steps[index].line) +
                 ", " + asker + ")");
  return true;
}

// Called after the main and the cleanup pass, before end_pass() closes their notes. A line left
// over is a warning, and the queue is emptied so that it is reported once.
void Checker::unanswered(const Pass& pass) {
  for (std::size_t type : state_.queued) {
    note(type, std::string(kArrow) + " no prompt");
    say(seq_.steps[type], false, "type " + con_shown(seq_.steps[type].text) + " answers no prompt", pass);
  }
  state_.queued.clear();
}

// Follows the keys one at a time, each in the menu the key before it left. state_.menu keeps its
// value after the step, so the next key step goes on from there.
void Checker::play_keys(std::size_t index, const Step& step, const Pass& pass) {
  std::string path;
  const std::size_t path_note = notes_[index].size();  // the path comes first, its prompts under it
  // Starting from QUIT rather than from state_.menu makes the first item write its menu's name in
  // front, even when the step begins inside a sub-menu.
  MENU_STATE_T shown = QUIT;  // the menu the path last named
  std::vector<std::pair<char, MenuRow::Prompt>> later;  // the answers' prompts
  const bool noted = noting(index);
  // Names the menu only when it differs from the one last written: items A and B of menu M give "M
  // › A › B". It reads state_.menu, so it has to be called before a key changes that.
  auto in_menu = [&](const std::string& item) {
    if (!noted) return;
    if (shown != state_.menu) path += (path.empty() ? "" : kInto) + menu_name(state_.menu);
    path += kInto + item;
    shown = state_.menu;
  };
  for (char k : step.keys) {
    const Menu* menu = menu_of(state_.menu);
    // Key 0 is handled ahead of the rows, in the main menu and in a sub-menu alike, and both lead
    // to the main menu.
    if (k == '0') {
      in_menu(menu->is_main() ? "Quit" : "Exit menu");
      state_.menu = TOP_MENU;  // a run quits nothing: it stays at the main menu
      continue;
    }
    const MenuRow* row = nullptr;
    for (const MenuRow& r : *menu) {
      if (r.key() == k) row = &r;
    }
    if (row == nullptr) {
      in_menu(std::string("(no item ") + k + ")");
      say(step, false, std::string("key ") + k + " is no item of the " + menu_name(state_.menu) + ": the menu is drawn again",
          pass);
      continue;
    }
    // The row's label already stands for the menu it opens, so shown moves along with state_.menu.
    // An item pressed next follows the label directly, without the menu's name a second time.
    if (row->opens_a_menu()) {
      if (noted) path += (path.empty() ? "" : kInto) + std::string(row->label());
      state_.menu = row->opened();
      shown = state_.menu;
      continue;
    }
    in_menu(row->label());
    std::string asker = std::string("key ") + k;
    for (const MenuRow::Prompt& p : row->prompts()) {
      // Put aside until the step's other keys are played; see the loop at the end.
      if (p.on_answer) {
        later.emplace_back(k, p);
        continue;
      }
      if (answer(index, p.text, asker)) continue;
      note(index, prompt_text(p.text) + " " + kFrom + " no line");
      // p.certain decides the severity: a prompt that is sure to come is an error, one that
      // depends on a file being opened is a warning.
      say(step, p.certain,
          asker + " (" + con_shown(row->label()) + ") asks " + prompt_text(p.text) +
              (p.certain ? " and no type line is queued for it: the step fails"
                         : " once its file is open, and no type line is queued for it"),
          pass);
      if (p.certain) break;  // the key ends there
    }
    if (row->saved_kind() != nullptr) state_.saved = row->saved_kind();
  }
  if (noted) notes_[index].insert(notes_[index].begin() + static_cast<long>(path_note), std::string(kArrow) + " " + path);
  // These prompts take their lines last. With keys 1 and 2 in one step, key 1 asking on its answer
  // and key 2 at once, the first queued line goes to key 2 and the second to key 1's answer.
  for (const auto& [k, p] : later) {
    std::string asker = std::string("key ") + k + "'s answer";
    if (answer(index, p.text, asker)) continue;
    note(index, prompt_text(p.text) + " " + kFrom + " no line");
    say(step, false, "the answer to key " + std::string(1, k) + " is saved to a file: " + prompt_text(p.text) +
                         " has no type line queued for it", pass);
  }
}

// Looks at each name the text expands. The two identity names are tested first, so a cleanup that
// uses {imei} before identify gets that message alone. run() carries identified into the cleanup,
// so an identify among the main steps counts there.
void Checker::check_expansions(const Step& step, const std::string& text, const Pass& pass) {
  for (const std::string& name : expansion_names(text)) {
    if ((name == "imei" || name == "serial") && !state_.identified) {
      say(step, false, "{" + name + "} is used before identify has read it: the step fails", pass);
    } else if (pass.cleanup && std::find(main_sets_.begin(), main_sets_.end(), name) != main_sets_.end()) {
      say(step, false, "{" + con_shown(name) + "} is set by a main step, which may not have run when the cleanup does",
          pass);
    }
  }
}

// Finds the limits a measure would be judged by. Those on the step's own line win, and then
// neither the limits file nor the variant is looked at, so such a measure does not depend on
// identify.
void Checker::note_limits(std::size_t index, const Step& step, const Pass& pass) {
  // Reads like "1..5 V, marginal 0.5"; an empty unit and a zero marginal are left out.
  auto range = [](const Limit& l) {
    std::string text = limit_text(l.low) + ".." + limit_text(l.high);
    if (!l.unit.empty()) text += " " + con_shown(l.unit);
    if (l.marginal != 0) text += ", marginal " + limit_text(l.marginal);
    return text;
  };
  if (step.has_limits) {
    note(index, range(Limit{step.low, step.high, step.unit, 0, step.line}) + " (on the line)");
    return;
  }
  if (limits_ == nullptr) return;  // the reader has refused it
  std::string why = missing_limits(step, *limits_, named_);
  // An error here also silences the warnings per variant below, which test why, so that one
  // missing limit is not reported again for each variant.
  if (!why.empty()) say(step, true, con_shown(why), pass);
  if (named_ == nullptr && !state_.identified) {
    say(step, false,
        "measure " + con_shown(step.name) +
            " takes its limits from the handset's variant, not known before identify (or --variant): the step fails",
        pass);
  }
  for (const LimitsVariant& v : limits_->variants) {
    // Compares addresses, so named_ has to point into limits_->variants itself; a pointer to a
    // copy would match none.
    if (named_ != nullptr && &v != named_) continue;
    const Limit* l = find_limit(v, step.name);
    note(index, con_shown(v.name) + ": " + (l != nullptr ? range(*l) : std::string("no limits")));
    if (l == nullptr && named_ == nullptr && why.empty()) {
      say(step, false,
          "measure " + con_shown(step.name) + " has no limits in variant " + con_shown(v.name) + " of " +
              con_shown(limits_->path) + ": a handset of that variant fails the step",
          pass);
    }
  }
}

// Plays one step and leaves its effect in state_ for the next. The index goes into played_ first,
// which is how end_pass() knows whose notes are complete.
void Checker::play(std::size_t index, const Pass& pass) {
  const Step& step = seq_.steps[index];
  played_.push_back(index);
  switch (step.kind) {
    case StepKind::Key:
      play_keys(index, step, pass);
      break;
    case StepKind::Type:
      check_expansions(step, step.text, pass);
      state_.queued.push_back(index);
      break;
    case StepKind::Set:
    case StepKind::ExpectText:
      check_expansions(step, step.text, pass);
      break;
    case StepKind::ExpectFile: {
      check_expansions(step, step.text, pass);
      const FilePrompts* prompts = file_prompts(state_.saved);
      if (prompts == nullptr) {
        say(step, false, "expect file: no key before it saves a file", pass);
        break;
      }
      // The first prompt asks for the file's name, which the step gives itself, so no queued line
      // is spent on it. The two after it take lines, and a null ends them early.
      note(index, prompt_text(prompts->load[0]) + " " + kFrom + " the file's name");
      for (std::size_t i = 1; i < 3 && prompts->load[i] != nullptr; ++i) {
        if (answer(index, prompts->load[i], "the reader of expect file")) continue;
        note(index, prompt_text(prompts->load[i]) + " " + kFrom + " no line");
        say(step, false, "the reader of " + std::string(state_.saved) + " files asks " + prompt_text(prompts->load[i]) +
                             " and no type line is queued for it", pass);
      }
      break;
    }
    case StepKind::Measure:
      note_limits(index, step, pass);
      break;
    case StepKind::Identify:
      state_.identified = true;
      break;
    default:
      break;
  }
  // The phase is tested as well as the pass, because the on-retry steps are played in a pass that
  // is not the cleanup either.
  if (!pass.cleanup && step.phase == StepPhase::Main && (step.kind == StepKind::Set || step.kind == StepKind::Measure)) {
    main_sets_.push_back(step.name);
  }
}

void Checker::unused_limits() {
  if (limits_ == nullptr) return;
  for (const LimitsVariant& v : limits_->variants) {
    if (named_ != nullptr && &v != named_) continue;
    for (const auto& [name, limit] : v.limits) {
      // A limit counts as used when a measure in any phase has its name and no limits of its own.
      // The name is copied into the lambda by an init-capture, as a structured binding cannot be
      // captured by plain & before C++20.
      bool used = std::any_of(seq_.steps.begin(), seq_.steps.end(), [&, n = name](const Step& s) {
        return s.kind == StepKind::Measure && !s.has_limits && s.name == n;
      });
      if (used) continue;
      // An empty Pass keeps the second-attempt wording out of a message that belongs to no pass.
      Pass none;
      say(limits_->path, limit.line, false,
          "the limit " + con_shown(name) + " of variant " + con_shown(v.name) + " is taken by no measure", none);
    }
  }
}

void Checker::list() {
  // One past the last group, which stands for no group shown yet.
  std::size_t group_shown = seq_.groups.size();
  for (std::size_t i = 0; i < seq_.steps.size(); ++i) {
    const Step& step = seq_.steps[i];
    for (std::size_t g = 0; g < seq_.groups.size(); ++g) {
      const Group& group = seq_.groups[g];
      // An empty group has the same begin as the step after it, and would otherwise put a heading
      // over steps that are not its own.
      if (group.begin != i || group.begin == group.end || g == group_shown) continue;
      std::string retry = group.retry > 0 ? " retry " + std::to_string(group.retry) : "";
      result_.listing.push_back(con_shown(file_of(group.file)) + ":" + std::to_string(group.line) + ": group " +
                                con_shown(group.name) + retry);
      group_shown = g;
    }
    std::string lead = step.phase == StepPhase::Cleanup ? "cleanup: " : "";
    if (step.group >= 0) {
      lead = "group " + con_shown(seq_.groups[static_cast<std::size_t>(step.group)].name) +
             (step.phase == StepPhase::OnRetry ? " on-retry: " : ": ");
    }
    result_.listing.push_back(con_shown(file_of(step.file)) + ":" + std::to_string(step.line) + ": " + lead +
                              con_shown(step.source));
    for (const std::string& n : notes_[i]) result_.listing.push_back("    " + n);
  }
}

// The main pass comes first because it yields what the others need: each group's starting state,
// the names set and the state the cleanup inherits. Each pass ends with end_pass(), and list()
// runs after the last.
SequenceCheck Checker::run() {
  const std::vector<Step>& steps = seq_.steps;
  // The main steps once, in order; the state at each group's start kept
  // for its second attempt.
  std::vector<State> at_group(seq_.groups.size());
  Pass main;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (std::size_t g = 0; g < seq_.groups.size(); ++g) {
      // Taken before step i is played, so the copy holds what the earlier steps left and nothing
      // of the group's own.
      if (seq_.groups[g].begin == i) at_group[g] = state_;
    }
    if (steps[i].phase == StepPhase::Main) {
      play(i, main);
    }
  }
  unanswered(main);
  end_pass();
  // Kept aside because the second attempts below overwrite state_, and the cleanup starts from
  // what the main steps left.
  State after = state_;
  for (std::size_t g = 0; g < seq_.groups.size(); ++g) {
    const Group& group = seq_.groups[g];
    if (group.retry == 0) continue;
    state_ = at_group[g];
    state_.queued.clear();
    Pass retry;
    retry.retry_of = group.name;
    // Two walks over the same half-open range put the on-retry steps ahead of the main ones
    // wherever they are written in the group.
    for (std::size_t i = group.begin; i < group.end; ++i) {
      if (steps[i].phase == StepPhase::OnRetry && steps[i].group == static_cast<int>(g)) play(i, retry);
    }
    for (std::size_t i = group.begin; i < group.end; ++i) {
      if (steps[i].phase == StepPhase::Main) play(i, retry);
    }
    state_.queued.clear();  // what is left waits for the steps after the group
    end_pass();
  }
  state_ = State();
  state_.identified = after.identified;
  state_.saved = after.saved;  // the run keeps the last save for the cleanup's expect file
  Pass cleanup;
  cleanup.cleanup = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].phase == StepPhase::Cleanup) play(i, cleanup);
  }
  unanswered(cleanup);
  end_pass();
  unused_limits();
  if (listing_) list();
  return result_;
}

}  // namespace

int SequenceCheck::errors() const {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const CheckMessage& m) { return m.error; }));
}

// A message is either an error or a warning, so the rest are warnings: 5 messages with 2 errors
// leave 3.
int SequenceCheck::warnings() const { return static_cast<int>(messages.size()) - errors(); }

SequenceCheck check_sequence(const Sequence& sequence, const std::string& path, const LimitsFile* limits,
                             const std::string& variant, bool listing) {
  return Checker(sequence, path, limits, variant, listing).run();
}

// This text is also the key by which say() recognises a repeat, so a field left out here would
// merge messages that differ in it.
std::string check_message_text(const CheckMessage& m) {
  std::string place = con_shown(m.file);
  if (!place.empty() && m.line > 0) place += ":" + std::to_string(m.line);
  return (place.empty() ? "" : place + ": ") + (m.error ? "error: " : "warning: ") + m.text;
}
