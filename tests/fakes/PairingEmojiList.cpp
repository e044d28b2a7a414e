/*
 * Builds the pairing emoji lists from constant tables of UTF-8 literals. base() converts the first
 * table as it stands; filtered() starts from base(), drops repeats, appends a second table and
 * removes what a third one names. forVersion() picks between the two by version number. Both lists
 * are built on first use and shared from then on.
 */
#include "PairingEmojiList.h"

namespace palomet::fakes {

namespace {

// UTF-8 literals, one per entry, exactly the code points the phone shows (no variation
// selectors added).
const char *const kBase[] = {
    "\U0001F601", "\U0001F605", "\U0001F923",
    "\U0001FAE0", "\U0001F970", "\U0001F607",
    "\U0001F929", "\U0001F618", "\U0001F61C",
    "\U0001F917", "\U0001F914", "\U0001F910",
    "\U0001F634", "\U0001F976", "\U0001F92F",
    "\U0001F920", "\U0001F973", "\U0001F978",
    "\U0001F60E", "\U0001F913", "\U0001F9D0",
    "\U0001F979", "\U0001F62D", "\U0001F631",
    "\U0001F616", "\U0001F971", "\U0001F62E\U0000200D\U0001F4A8",
    "\U0001F921", "\U0001F4A9", "\U0001F47B",
    "\U0001F47D", "\U0001F916", "\U0001F63B",
    "\U0001F48C", "\U0001F498", "\U0001F495",
    "\U00002764", "\U0001F4A2", "\U0001F4A5",
    "\U0001F4AB", "\U0001F4AC", "\U0001F5EF",
    "\U0001F4A4", "\U0001F44B", "\U0001F64C",
    "\U0001F64F", "\U0000270D", "\U0001F9B6",
    "\U0001F442", "\U0001F9E0", "\U0001F9B4",
    "\U0001F440", "\U0001F9D1", "\U0001F9DA",
    "\U0001F9CD", "\U0001F463", "\U0001F435",
    "\U0001F436", "\U0001F43A", "\U0001F98A",
    "\U0001F981", "\U0001F42F", "\U0001F993",
    "\U0001F984", "\U0001F411", "\U0001F42E",
    "\U0001F437", "\U0001F43F", "\U0001F430",
    "\U0001F987", "\U0001F43B", "\U0001F428",
    "\U0001F43C", "\U0001F9A5", "\U0001F43E",
    "\U0001F414", "\U0001F425", "\U0001F426",
    "\U0001F54A", "\U0001F986", "\U0001F989",
    "\U0001FAB6", "\U0001F9A9", "\U0001F438",
    "\U0001F422", "\U0001F98E", "\U0001F40D",
    "\U0001F433", "\U0001F42C", "\U0001F9AD",
    "\U0001F420", "\U0001F421", "\U0001F988",
    "\U0001FAB8", "\U0001F40C", "\U0001F98B",
    "\U0001F41B", "\U0001F41D", "\U0001F41E",
    "\U0001FAB1", "\U0001F490", "\U0001F338",
    "\U0001F339", "\U0001F33B", "\U0001F331",
    "\U0001F332", "\U0001F334", "\U0001F335",
    "\U0001F33E", "\U00002618", "\U0001F341",
    "\U0001F342", "\U0001F344", "\U0001FABA",
    "\U0001F347", "\U0001F348", "\U0001F349",
    "\U0001F34B", "\U0001F34C", "\U0001F34D",
    "\U0001F34E", "\U0001F350", "\U0001F352",
    "\U0001F353", "\U0001F95D", "\U0001F965",
    "\U0001F951", "\U0001F955", "\U0001F33D",
    "\U0001F336", "\U0001FAD1", "\U0001F966",
    "\U0001F95C", "\U0001F35E", "\U0001F950",
    "\U0001F968", "\U0001F9C0", "\U0001F357",
    "\U0001F354", "\U0001F35F", "\U0001F355",
    "\U0001F32D", "\U0001F32E", "\U0001F957",
    "\U0001F963", "\U0001F37F", "\U0001F980",
    "\U0001F991", "\U0001F366", "\U0001F369",
    "\U0001F36A", "\U0001F36B", "\U0001F370",
    "\U0001F36C", "\U0001F36D", "\U00002615",
    "\U0001FAD6", "\U0001F379", "\U0001F964",
    "\U0001F9CA", "\U0001F962", "\U0001F37D",
    "\U0001F944", "\U0001F9ED", "\U0001F3D4",
    "\U0001F30B", "\U0001F3D5", "\U0001F3D6",
    "\U0001FAB5", "\U0001F3D7", "\U0001F3E1",
    "\U0001F3F0", "\U0001F6DD", "\U0001F682",
    "\U0001F6F5", "\U0001F6F4", "\U0001F6FC",
    "\U0001F6A5", "\U00002693", "\U0001F6DF",
    "\U000026F5", "\U00002708", "\U0001F680",
    "\U0001F6F8", "\U0001F9F3", "\U000023F0",
    "\U0001F319", "\U0001F321", "\U0001F31E",
    "\U0001FA90", "\U0001F320", "\U0001F327",
    "\U0001F300", "\U0001F308", "\U00002602",
    "\U000026A1", "\U00002744", "\U000026C4",
    "\U0001F525", "\U0001F387", "\U0001F9E8",
    "\U00002728", "\U0001F388", "\U0001F389",
    "\U0001F381", "\U0001F3C6", "\U0001F3C5",
    "\U000026BD", "\U000026BE", "\U0001F3C0",
    "\U0001F3D0", "\U0001F3C8", "\U0001F3BE",
    "\U0001F3B3", "\U0001F3D3", "\U0001F94A",
    "\U000026F3", "\U000026F8", "\U0001F3AF",
    "\U0001FA81", "\U0001F52E", "\U0001F3AE",
    "\U0001F9E9", "\U0001F9F8", "\U0001FAA9",
    "\U0001F5BC", "\U0001F3A8", "\U0001F9F5",
    "\U0001F9F6", "\U0001F9BA", "\U0001F9E3",
    "\U0001F9E4", "\U0001F9E6", "\U0001F392",
    "\U0001FA74", "\U0001F45F", "\U0001F451",
    "\U0001F452", "\U0001F3A9", "\U0001F9E2",
    "\U0001F48E", "\U0001F514", "\U0001F3A4",
    "\U0001F4FB", "\U0001F3B7", "\U0001FA97",
    "\U0001F3B8", "\U0001F3BA", "\U0001F3BB",
    "\U0001F941", "\U0001F4FA", "\U0001F50B",
    "\U0001F4BB", "\U0001F4BF", "\U0000260E",
    "\U0001F56F", "\U0001F4A1", "\U0001F4D6",
    "\U0001F4DA", "\U0001F4EC", "\U0000270F",
    "\U00002712", "\U0001F58C", "\U0001F58D",
    "\U0001F4DD", "\U0001F4BC", "\U0001F4CB",
    "\U0001F4CC", "\U0001F4CE", "\U0001F511",
    "\U0001F527", "\U0001F9F2", "\U0001FA9C",
    "\U0001F9EC", "\U0001F52D", "\U0001FA79",
    "\U0001FA7A", "\U0001FA9E", "\U0001F6CB",
    "\U0001FA91", "\U0001F6C1", "\U0001F9F9",
    "\U0001F9FA", "\U0001F531", "\U0001F3C1",
    "\U0001F42A", "\U0001F418", "\U0001F983",
    "\U0001F35E", "\U0001F35C", "\U0001F360",
    "\U0001F698", "\U0001F93F", "\U0001F0CF",
    "\U0001F455", "\U0001F4F8", "\U0001F3F7",
    "\U00002702", "\U0001F9EA", "\U0001F6AA",
    "\U0001F9F4", "\U0001F9FB", "\U0001FAA3",
    "\U0001F9FD", "\U0001F6B8",
};

// Appended after the base entries in this order. The first two are joined sequences: each is one
// entry made of two emoji and the joiner U+200D.
const char *const kAdditional[] = {
    "\U0001F34B\U0000200D\U0001F7E9",
    "\U0001F426\U0000200D\U0001F525",
    "\U0001F432",
    "\U0001FA85",
    "\U0001F99C",
    "\U0001F3FA",
    "\U0001F5FF",
    "\U0001FAD0",
    "\U000026FD",
    "\U0001F371",
    "\U0001F961",
    "\U0001F9CB",
    "\U0001F37C",
    "\U0001F4D0",
};

// Each of these ten also stands in kBase, so the filter takes exactly ten entries out; the count
// given in the header depends on that.
const char *const kExcluded[] = {
    "\U0001F4BB", "\U0001F917", "\U0001F4AC", "\U0001F44B", "\U0001F601",
    "\U0001F60E", "\U0001F607", "\U0001F970", "\U0001F913", "\U0001F929",
};

// N is deduced from the array, so a table can grow without a separate count to update.
template <size_t N> QStringList toList(const char *const (&items)[N])
{
    QStringList out;
    out.reserve(qsizetype(N));
    // An entry is one string, not one character: U+1F601 takes two UTF-16 units in a QString, and
    // the joined entry U+1F62E U+200D U+1F4A8 takes 2 + 1 + 2 = 5. Code that handles entries must
    // not cut them by character.
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

} // namespace

const QStringList &PairingEmojiList::base()
{
    // Built once, on the first call, and the language guarantees a single build even if threads
    // race. Callers share a reference to this one list.
    static const QStringList list = toList(kBase);
    return list;
}

// The size works out as 305 base entries - 1 repeat + 14 additional - 10 excluded = 308, so a
// change to any of the tables can change it.
const QStringList &PairingEmojiList::filtered()
{
    static const QStringList list = [] {
        QStringList out;
        // Keeps the first of equal entries and so the base order: U+1F35E is listed twice in kBase
        // and only its earlier place remains.
        for (const QString &e : base()) {
            if (!out.contains(e))
                out.append(e);
        }
        out += toList(kAdditional);
        const QStringList excluded = toList(kExcluded);
        // Runs last, so it would also remove an additional entry that was listed as excluded.
        // Whole strings are compared: excluding U+1F34B would leave the joined entry that begins
        // with it.
        out.removeIf([&](const QString &e) { return excluded.contains(e); });
        return out;
    }();
    return list;
}

// Returns a copy, which Qt shares until someone changes it, so the call is cheap and callers
// cannot alter the static lists through it.
QStringList PairingEmojiList::forVersion(int verificationCodeVersion)
{
    if (verificationCodeVersion == 0)
        return base();
    if (verificationCodeVersion == 1)
        return filtered();
    // Versions such as 2 or -1 end here, so callers must be ready for an empty list.
    return {};
}

} // namespace palomet::fakes
