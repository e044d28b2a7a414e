/*
 * Holds the emoji tables as code points and serves them as string lists, each converted on first
 * use and kept for the rest of the program. The list for version 1 is computed from the other
 * three rather than written out, so an edit to any table shifts it as well. Callers pick an entry
 * by a number modulo the list's length, which makes both the order and the length part of the
 * agreement with the phone. forVerificationCodeVersion() is the step that maps a version to its
 * list.
 */
#include "PairingEmojis.h"

#include <string_view>

namespace palomet {

namespace {

// The phone holds its own copy of these lists and picks by index, so every entry must match it
// code point by code point: no variation selector is added or dropped (U+2764 stands alone), and
// the joiner sequences keep their U+200D. U+1F35E occurs twice in the base list (133 and 288).

// clang-format off
constexpr std::u32string_view kBase[] = {
    /*   0 */ U"\U0001F601", U"\U0001F605", U"\U0001F923", U"\U0001FAE0", U"\U0001F970",
    /*   5 */ U"\U0001F607", U"\U0001F929", U"\U0001F618", U"\U0001F61C", U"\U0001F917",
    /*  10 */ U"\U0001F914", U"\U0001F910", U"\U0001F634", U"\U0001F976", U"\U0001F92F",
    /*  15 */ U"\U0001F920", U"\U0001F973", U"\U0001F978", U"\U0001F60E", U"\U0001F913",
    /*  20 */ U"\U0001F9D0", U"\U0001F979", U"\U0001F62D", U"\U0001F631", U"\U0001F616",
    /*  25 */ U"\U0001F971", U"\U0001F62E\u200D\U0001F4A8", U"\U0001F921", U"\U0001F4A9", U"\U0001F47B",
    /*  30 */ U"\U0001F47D", U"\U0001F916", U"\U0001F63B", U"\U0001F48C", U"\U0001F498",
    /*  35 */ U"\U0001F495", U"\u2764", U"\U0001F4A2", U"\U0001F4A5", U"\U0001F4AB",
    /*  40 */ U"\U0001F4AC", U"\U0001F5EF", U"\U0001F4A4", U"\U0001F44B", U"\U0001F64C",
    /*  45 */ U"\U0001F64F", U"\u270D", U"\U0001F9B6", U"\U0001F442", U"\U0001F9E0",
    /*  50 */ U"\U0001F9B4", U"\U0001F440", U"\U0001F9D1", U"\U0001F9DA", U"\U0001F9CD",
    /*  55 */ U"\U0001F463", U"\U0001F435", U"\U0001F436", U"\U0001F43A", U"\U0001F98A",
    /*  60 */ U"\U0001F981", U"\U0001F42F", U"\U0001F993", U"\U0001F984", U"\U0001F411",
    /*  65 */ U"\U0001F42E", U"\U0001F437", U"\U0001F43F", U"\U0001F430", U"\U0001F987",
    /*  70 */ U"\U0001F43B", U"\U0001F428", U"\U0001F43C", U"\U0001F9A5", U"\U0001F43E",
    /*  75 */ U"\U0001F414", U"\U0001F425", U"\U0001F426", U"\U0001F54A", U"\U0001F986",
    /*  80 */ U"\U0001F989", U"\U0001FAB6", U"\U0001F9A9", U"\U0001F438", U"\U0001F422",
    /*  85 */ U"\U0001F98E", U"\U0001F40D", U"\U0001F433", U"\U0001F42C", U"\U0001F9AD",
    /*  90 */ U"\U0001F420", U"\U0001F421", U"\U0001F988", U"\U0001FAB8", U"\U0001F40C",
    /*  95 */ U"\U0001F98B", U"\U0001F41B", U"\U0001F41D", U"\U0001F41E", U"\U0001FAB1",
    /* 100 */ U"\U0001F490", U"\U0001F338", U"\U0001F339", U"\U0001F33B", U"\U0001F331",
    /* 105 */ U"\U0001F332", U"\U0001F334", U"\U0001F335", U"\U0001F33E", U"\u2618",
    /* 110 */ U"\U0001F341", U"\U0001F342", U"\U0001F344", U"\U0001FABA", U"\U0001F347",
    /* 115 */ U"\U0001F348", U"\U0001F349", U"\U0001F34B", U"\U0001F34C", U"\U0001F34D",
    /* 120 */ U"\U0001F34E", U"\U0001F350", U"\U0001F352", U"\U0001F353", U"\U0001F95D",
    /* 125 */ U"\U0001F965", U"\U0001F951", U"\U0001F955", U"\U0001F33D", U"\U0001F336",
    /* 130 */ U"\U0001FAD1", U"\U0001F966", U"\U0001F95C", U"\U0001F35E", U"\U0001F950",
    /* 135 */ U"\U0001F968", U"\U0001F9C0", U"\U0001F357", U"\U0001F354", U"\U0001F35F",
    /* 140 */ U"\U0001F355", U"\U0001F32D", U"\U0001F32E", U"\U0001F957", U"\U0001F963",
    /* 145 */ U"\U0001F37F", U"\U0001F980", U"\U0001F991", U"\U0001F366", U"\U0001F369",
    /* 150 */ U"\U0001F36A", U"\U0001F36B", U"\U0001F370", U"\U0001F36C", U"\U0001F36D",
    /* 155 */ U"\u2615", U"\U0001FAD6", U"\U0001F379", U"\U0001F964", U"\U0001F9CA",
    /* 160 */ U"\U0001F962", U"\U0001F37D", U"\U0001F944", U"\U0001F9ED", U"\U0001F3D4",
    /* 165 */ U"\U0001F30B", U"\U0001F3D5", U"\U0001F3D6", U"\U0001FAB5", U"\U0001F3D7",
    /* 170 */ U"\U0001F3E1", U"\U0001F3F0", U"\U0001F6DD", U"\U0001F682", U"\U0001F6F5",
    /* 175 */ U"\U0001F6F4", U"\U0001F6FC", U"\U0001F6A5", U"\u2693", U"\U0001F6DF",
    /* 180 */ U"\u26F5", U"\u2708", U"\U0001F680", U"\U0001F6F8", U"\U0001F9F3",
    /* 185 */ U"\u23F0", U"\U0001F319", U"\U0001F321", U"\U0001F31E", U"\U0001FA90",
    /* 190 */ U"\U0001F320", U"\U0001F327", U"\U0001F300", U"\U0001F308", U"\u2602",
    /* 195 */ U"\u26A1", U"\u2744", U"\u26C4", U"\U0001F525", U"\U0001F387",
    /* 200 */ U"\U0001F9E8", U"\u2728", U"\U0001F388", U"\U0001F389", U"\U0001F381",
    /* 205 */ U"\U0001F3C6", U"\U0001F3C5", U"\u26BD", U"\u26BE", U"\U0001F3C0",
    /* 210 */ U"\U0001F3D0", U"\U0001F3C8", U"\U0001F3BE", U"\U0001F3B3", U"\U0001F3D3",
    /* 215 */ U"\U0001F94A", U"\u26F3", U"\u26F8", U"\U0001F3AF", U"\U0001FA81",
    /* 220 */ U"\U0001F52E", U"\U0001F3AE", U"\U0001F9E9", U"\U0001F9F8", U"\U0001FAA9",
    /* 225 */ U"\U0001F5BC", U"\U0001F3A8", U"\U0001F9F5", U"\U0001F9F6", U"\U0001F9BA",
    /* 230 */ U"\U0001F9E3", U"\U0001F9E4", U"\U0001F9E6", U"\U0001F392", U"\U0001FA74",
    /* 235 */ U"\U0001F45F", U"\U0001F451", U"\U0001F452", U"\U0001F3A9", U"\U0001F9E2",
    /* 240 */ U"\U0001F48E", U"\U0001F514", U"\U0001F3A4", U"\U0001F4FB", U"\U0001F3B7",
    /* 245 */ U"\U0001FA97", U"\U0001F3B8", U"\U0001F3BA", U"\U0001F3BB", U"\U0001F941",
    /* 250 */ U"\U0001F4FA", U"\U0001F50B", U"\U0001F4BB", U"\U0001F4BF", U"\u260E",
    /* 255 */ U"\U0001F56F", U"\U0001F4A1", U"\U0001F4D6", U"\U0001F4DA", U"\U0001F4EC",
    /* 260 */ U"\u270F", U"\u2712", U"\U0001F58C", U"\U0001F58D", U"\U0001F4DD",
    /* 265 */ U"\U0001F4BC", U"\U0001F4CB", U"\U0001F4CC", U"\U0001F4CE", U"\U0001F511",
    /* 270 */ U"\U0001F527", U"\U0001F9F2", U"\U0001FA9C", U"\U0001F9EC", U"\U0001F52D",
    /* 275 */ U"\U0001FA79", U"\U0001FA7A", U"\U0001FA9E", U"\U0001F6CB", U"\U0001FA91",
    /* 280 */ U"\U0001F6C1", U"\U0001F9F9", U"\U0001F9FA", U"\U0001F531", U"\U0001F3C1",
    /* 285 */ U"\U0001F42A", U"\U0001F418", U"\U0001F983", U"\U0001F35E", U"\U0001F35C",
    /* 290 */ U"\U0001F360", U"\U0001F698", U"\U0001F93F", U"\U0001F0CF", U"\U0001F455",
    /* 295 */ U"\U0001F4F8", U"\U0001F3F7", U"\u2702", U"\U0001F9EA", U"\U0001F6AA",
    /* 300 */ U"\U0001F9F4", U"\U0001F9FB", U"\U0001FAA3", U"\U0001F9FD", U"\U0001F6B8",
};
// clang-format on

// clang-format off
constexpr std::u32string_view kAdditional[] = {
    /*   0 */ U"\U0001F34B\u200D\U0001F7E9", U"\U0001F426\u200D\U0001F525", U"\U0001F432", U"\U0001FA85", U"\U0001F99C",
    /*   5 */ U"\U0001F3FA", U"\U0001F5FF", U"\U0001FAD0", U"\u26FD", U"\U0001F371",
    /*  10 */ U"\U0001F961", U"\U0001F9CB", U"\U0001F37C", U"\U0001F4D0",
};
// clang-format on

// clang-format off
constexpr std::u32string_view kExcluded[] = {
    /*   0 */ U"\U0001F4BB", U"\U0001F917", U"\U0001F4AC", U"\U0001F44B", U"\U0001F601",
    /*   5 */ U"\U0001F60E", U"\U0001F607", U"\U0001F970", U"\U0001F913", U"\U0001F929",
};
// clang-format on

QStringList toStrings(const std::u32string_view *entries, std::size_t count)
{
    // The result keeps the order of the table, so entry i of the list is entry i of the array.
    // Later index lookups depend on that.
    QStringList list;
    list.reserve(qsizetype(count));
    // An entry may hold several code points, so its own length is passed along: base entry 26 is
    // three code points joined by U+200D and becomes one list element of five UTF-16 units.
    // Splitting it would move every later index.
    for (std::size_t i = 0; i < count; ++i)
        list.append(QString::fromUcs4(entries[i].data(), qsizetype(entries[i].size())));
    return list;
}

// Takes the length from the array type itself, so a table can grow or shrink without a separate
// count to keep in step. It accepts only real arrays; a bare pointer has to go through the
// two-argument form.
template <std::size_t N> QStringList toStrings(const std::u32string_view (&entries)[N])
{
    return toStrings(entries, N);
}

} // namespace

// Repeats stay in this list on purpose of the index: U+1F35E answers to both 133 and 288. Dropping
// the second one would shorten the list to 304 and change the result of the modulo for nearly
// every key.
const QStringList &PairingEmojis::emojis()
{
    // The static lives until the program ends, so the returned reference, and the pointer
    // forVerificationCodeVersion() makes from it, stays valid without the caller owning anything.
    static const QStringList list = toStrings(kBase);
    return list;
}

// Only filteredEmojis() uses this list here; its entries keep their order and end up as the tail
// of the version 1 list.
const QStringList &PairingEmojis::additionalEmojis()
{
    static const QStringList list = toStrings(kAdditional);
    return list;
}

// An entry takes effect only if it equals a list entry in all its code points. Each of the ten
// occurs once in the base list, so each removes exactly one element.
const QStringList &PairingEmojis::excludedEmojis()
{
    static const QStringList list = toStrings(kExcluded);
    return list;
}

// Works through 305 base entries, less 1 repeat, plus 14 additional, less 10 excluded, which gives
// 308. The additional entries therefore take the last 14 places, 294 to 307.
const QStringList &PairingEmojis::filteredEmojis()
{
    // A function-local static is initialised exactly once even when several threads read it
    // first at the same moment; afterwards it is only read.
    static const QStringList list = [] {
        // The three source lists are function-local statics as well, so they are built on demand
        // by the calls below and no initialisation order has to be arranged.
        QStringList result;
        // Keeps the first occurrence and skips later ones, so U+1F35E holds its early place and
        // the one at 288 disappears. The search is linear for each entry, but it runs only once.
        for (const QString &entry : emojis()) {
            if (!result.contains(entry))
                result.append(entry);
        }
        // Appended after the repeats are gone, so these entries are not checked for duplicates
        // themselves.
        result.append(additionalEmojis());
        const QStringList &excluded = excludedEmojis();
        // Removal closes the gaps, so positions differ from the base list: U+1F601 at base index 0
        // is excluded, and U+1F605 moves from 1 to 0. An index is meaningful only together with
        // its version.
        result.removeIf([&](const QString &entry) { return excluded.contains(entry); });
        return result;
    }();
    return list;
}

const QStringList *PairingEmojis::forVerificationCodeVersion(std::int64_t version)
{
    // The comparison uses the full 64-bit value, so a negative or very large version cannot wrap
    // round to 0 or 1.
    switch (version) {
    case 0:
        return &emojis();
    case 1:
        return &filteredEmojis();
    default:
        // Null leaves the choice of error to the caller; PairingSession::emojiForAuthKey() turns
        // it into PairingError::unsupportedEmojiVersion.
        return nullptr;
    }
}

} // namespace palomet
