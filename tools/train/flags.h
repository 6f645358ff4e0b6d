#pragma once

#include <cstdint>
#include <string>

namespace vexmir {

// The command line of a training program: flags ("--name" or "--name value") and other words, read
// in order. A missing or bad value ends the program with status 2 and a message naming the flag.
//
//   for (Flags f(argc, argv); f.next();)
//       if (f.is("--threads")) threads = int(f.whole(1, 256));
//       else if (f.is_flag()) { usage(); return 2; }
//       else files.push_back(f.word());
class Flags {
  public:
    Flags(int argc, char** argv, int first = 1) : argc_(argc), argv_(argv), i_(first - 1) {}

    // Moves to the next word; false after the last.
    bool next();
    const std::string& word() const { return word_; }
    bool is(const char* name) const { return word_ == name; }
    // Any word that starts with '-' (an unknown flag when none of the known ones matched).
    bool is_flag() const { return !word_.empty() && word_[0] == '-'; }

    // The value after the current flag, consumed: a decimal number in [lo, hi], a whole number in
    // [lo, hi], or any text.
    double number(double lo, double hi);
    std::uint64_t whole(std::uint64_t lo, std::uint64_t hi);
    std::string text();

  private:
    const char* value() const { return i_ + 1 < argc_ ? argv_[i_ + 1] : nullptr; }
    [[noreturn]] void fail(const char* what) const;

    int argc_;
    char** argv_;
    int i_;
    std::string word_;
};

} // namespace vexmir
