/*
 * Walks the argument list with one index: next() steps to a word, and number(), whole() and text()
 * read the word after it, stepping over it once it is accepted.
 */
#include "train/flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vexmir {

bool Flags::next() {
    if (++i_ >= argc_)
        return false;
    word_ = argv_[i_];
    return true;
}

void Flags::fail(const char* what) const {
    std::fprintf(stderr, "%s value for %s\n", what, word_.c_str());
    std::exit(2);
}

double Flags::number(double lo, double hi) {
    const char* v = value();
    char* end = nullptr;
    const double x = v ? std::strtod(v, &end) : 0;
    // Written as a negated range test so that NaN, which strtod parses, is refused too.
    if (!v || *end || !(x >= lo && x <= hi))
        fail("Invalid");
    ++i_;
    return x;
}

std::uint64_t Flags::whole(std::uint64_t lo, std::uint64_t hi) {
    const char* v = value();
    // strtoull takes a minus sign and wraps the value.
    if (!v || !*v || v[0] == '-')
        fail("Invalid");
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (errno || *end || n < lo || n > hi)
        fail("Invalid");
    ++i_;
    return n;
}

std::string Flags::text() {
    const char* v = value();
    if (!v)
        fail("Missing");
    ++i_;
    return v;
}

} // namespace vexmir
