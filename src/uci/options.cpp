/*
 * Parses option changes, lists the options and brings the engine in line with them. setoption
 * finds the entry in optionsMap, checks and stores the value, then calls the entry's change
 * handler. Thread count, table size and hash clearing wait in delayedSettings until
 * process_delayed_settings compares them with settings and does the costly work. Both functions
 * leave everything alone while a search is running.
 */
#include "uci/options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "control/search_launch.h"
#include "control/thread.h"
#include "control/tt.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"

namespace vexmir {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Trailing blanks and a carriage return (from interfaces that send CRLF) are not part of a name
// or value.
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

const char* skip_blanks(const char* s) {
    while (is_blank(*s))
        ++s;
    return s;
}

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
bool equal_ignoring_case(std::string_view a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both texts must end together, so a mere prefix of an option name does not match.
    return i == a.size() && !b[i];
}

// Like the C text-to-integer conversion: an optional sign and the leading digits, 0 without digits.
// Returns false when the number does not fit, which no option range admits.
bool read_integer(std::string_view s, long long* out) {
    std::size_t n = 0;
    if (n < s.size() && (s[n] == '+' || s[n] == '-'))
        ++n;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    std::string_view digits = s.substr(0, n);
    // from_chars accepts a minus sign but not a plus, so the plus is dropped first.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Reached for text such as "abc", "+" or "-", which reads as 0; "12abc" has already been cut
    // to "12".
    if (digits.empty() || digits == "-") {
        *out = 0;
        return true;
    }
    long long v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{})
        return false;
    *out = v;
    return true;
}


} // namespace

void setoption(const char* args) {
    const char* name = std::strstr(args, "name");
    if (!name) {
        std::fprintf(stderr, "No such option: \n");
        return;
    }
    name = skip_blanks(name + 4);
    // This default stands when the value is absent or blank. For "name Hash value 64" the two
    // views become "Hash" and "64"; both point into args, so they are valid only as long as it is.
    std::string_view nameText, valueText = "<empty>";
    if (const char* value = std::strstr(name, "value")) {
        nameText = trim_end(std::string_view(name, std::size_t(value - name)));
        std::string_view v = trim_end(skip_blanks(value + 5));
        if (!v.empty())
            valueText = v;
    } else {
        nameText = trim_end(name);
    }

    // The option table ends with an entry whose name is null, and stopping there means that
    // nothing matched.
    EngineOption* option = optionsMap;
    while (option->name && !equal_ignoring_case(nameText, option->name))
        ++option;
    if (!option->name) {
        std::fprintf(stderr, "No such option: %.*s\n", int(nameText.size()), nameText.data());
        return;
    }
    // The search reads options and the handlers replace tables the search uses, so a change
    // while it runs would pull state from under it.
    if (search_running()) {
        std::fprintf(stderr, "Option %s cannot be changed during a search\n", option->name);
        return;
    }

    switch (option->type) {
    case OPTION_CHECK:
        if (valueText == "true")
            option->value = 1;
        else if (valueText == "false")
            option->value = 0;
        else {
            std::fprintf(stderr, "Invalid value for option %s: %.*s\n", option->name, int(valueText.size()),
                         valueText.data());
            return;
        }
        break;
    case OPTION_SPIN: {
        long long v = 0;
        // The range is checked in the wide type, before the narrowing to 32 bits below, so a large
        // number cannot wrap into the allowed range. Text without digits counts as 0 and passes
        // only if the range includes 0.
        if (!read_integer(valueText, &v) || v < option->minInt || v > option->maxInt) {
            std::fprintf(stderr, "Invalid value for option %s: %.*s (range %d to %d)\n", option->name,
                         int(valueText.size()), valueText.data(), option->minInt, option->maxInt);
            return;
        }
        option->value = std::int32_t(v);
        break;
    }
    case OPTION_STRING:
    case OPTION_COMBO:
        option_set_text(*option, valueText);
        break;
    // Other types store no value; their effect comes from the handler below.
    default:
        break;
    }
    // Runs after the value is stored, and rejected input has returned earlier, so a handler sees
    // accepted values only. It is called even when the new value equals the old one.
    if (option->changeHandler)
        option->changeHandler(*option);
}

// Prints the defaults rather than the current values, so earlier setoption commands do not alter
// the list.
void print_options(std::FILE* out) {
    for (const EngineOption* o = optionsMap; o->name; ++o) {
        std::fprintf(out, "option name %s type %s", o->name, optTypeStr[o->type]);
        switch (o->type) {
        case OPTION_CHECK:
            std::fprintf(out, " default %s", o->defaultInt ? "true" : "false");
            break;
        case OPTION_SPIN:
            std::fprintf(out, " default %d min %d max %d", o->defaultInt, o->minInt, o->maxInt);
            break;
        case OPTION_STRING:
        case OPTION_COMBO:
            std::fprintf(out, " default %s", o->defaultText);
            break;
        default:
            break;
        }
        std::fputc('\n', out);
    }
}

void process_delayed_settings() {
    // "isready" is answered during a search; resizing then would free memory the threads use.
    if (search_running())
        return;

    // Work is done only for settings that differ, so repeated calls do not rebuild the threads or
    // the table.
    if (settings.threadCount != delayedSettings.threadCount) {
        settings.threadCount = delayedSettings.threadCount;
        threads_set_number(settings.threadCount);
    }
    if (delayedSettings.largePages != settings.largePages || delayedSettings.hashSize != settings.hashSize)
        tt_allocate(delayedSettings.hashSize, delayedSettings.largePages);
    if (delayedSettings.clearHash) {
        // The request is reset so that one clear command leads to one clearing. It comes after any
        // resize and therefore acts on the table now in use.
        delayedSettings.clearHash = false;
        search_clear();
    }

    const char* mode = option_text(OPT_USE_NNUE);
    // The comparison is exact and case-sensitive; any text other than "classical" or "pure"
    // selects hybrid.
    useNNUE = std::strcmp(mode, "classical") == 0 ? EVAL_CLASSICAL
              : std::strcmp(mode, "pure") == 0    ? EVAL_PURE
                                                  : EVAL_HYBRID;

    // Called every time, with no comparison here against the file already loaded.
    nnue_apply_eval_file(option_text(OPT_EVAL_FILE), settings.largePages);
}

} // namespace vexmir
