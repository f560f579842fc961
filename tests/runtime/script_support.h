// Writing action scripts in tests: a script is a list of words in which a
// word may stand for the address of another word of the same script, so
// that jumps, loops and subroutines can be written as tables.
#pragma once

#include <initializer_list>
#include <vector>

#include "actor.h"
#include "opcodes.h"
#include "script.h"

namespace scripttest {

struct Word {
  Word(ScriptWord v) : value(v) {}      // NOLINT: words are written as plain numbers
  Word(int v) : value(v) {}             // NOLINT
  Word(ScriptOpcode op) : value(op) {}  // NOLINT
  ScriptWord value;
  int label = -1;  // >= 0: the address of that word of the script
};

// The address of word i of the script being written.
inline Word At(int i) {
  Word w(0);
  w.label = i;
  return w;
}
inline Word Fn(NativeScript f) { return Word(ScriptAddress(f)); }
inline Word Fn(ScriptHandler f) { return Word(ScriptAddress(f)); }
inline Word Ptr(const void *p) { return Word(ScriptAddress(p)); }

class Script {
 public:
  Script(std::initializer_list<Word> words) : Script(std::vector<Word>(words)) {}
  explicit Script(const std::vector<Word> &words) {
    words_.reserve(words.size());
    for (const Word &w : words) words_.push_back(w.value);
    int i = 0;
    for (const Word &w : words) {
      if (w.label >= 0) words_[i] = ScriptAddress(&words_[w.label]);
      ++i;
    }
  }
  Script(const Script &) = delete;
  Script &operator=(const Script &) = delete;
  const ScriptWord *code() const { return words_.data(); }
  const ScriptWord *at(int i) const { return words_.data() + i; }

 private:
  std::vector<ScriptWord> words_;
};

}  // namespace scripttest
