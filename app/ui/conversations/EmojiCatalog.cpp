/*
 * Holds the emoji picker's catalogue as string literals and searches it by Unicode character name.
 * The literals are split into lists on first use, and later calls share that one result. A search
 * compares the lower-cased query with a table of lower-cased names, built from ICU's character
 * data on the first search that is not empty. Both tables are function-local statics, which C++
 * initialises once even when threads race, and neither changes afterwards.
 */
#include "EmojiCatalog.h"

#include <unicode/uchar.h>

#include <QHash>

#include <algorithm>

namespace palomet::ui {

namespace {

// Each category's emoji, separated by single spaces. Emoji keep their variation selectors
// (U+FE0F), keycap marks (U+20E3) and zero-width joiners (U+200D), written as escapes because
// they are invisible.
struct RawCategory
{
    QString name;
    // UTF-8 text, as emojiCategories() decodes it with fromUtf8; the source must therefore be
    // compiled with UTF-8 string literals.
    const char *emoji;
};

// The order here is the order of the picker, for categories and for the emoji inside them.
// Adjacent literals are joined by the compiler, so each line except a category's last must end in
// a space; without it the emoji on either side would fuse into one entry. An emoji may stand in
// more than one category, as the orange heart does in Hearts and Symbols.
const RawCategory rawCategories[] = {
    {QStringLiteral("Smileys"),
     "😀 😃 😄 😁 😆 🥹 😅 😂 🤣 🥲 😊 😇 🙂 🙃 😉 😌 "
     "😍 🥰 😘 😗 😙 😚 😋 😛 😜 🤪 😝 🤑 🤗 🤭 🫢 🫣 "
     "🤫 🤔 🫡 🤐 🤨 😐 😑 😶 🫥 😏 😒 🙄 😬 🤥 😔 😪 "
     "🤤 😴 🥱 😲 😳 🤯 😢 😭 😱 😖 😣 😞 😓 😩 😫 🥺 "
     "😤 😡 🤬 😈 👿 💀 ☠\uFE0F 💩 🤡 👻 👽 🤖 😺 😸 😹 😻 "
     "😼 😽 🙀 😿 😾"},
    {QStringLiteral("Gestures"),
     "👋 🤚 🖐 ✋ 🖖 🫱 🫲 🫳 🫴 👌 🤌 🤏 ✌\uFE0F 🤞 🫰 🤟 "
     "🤘 🤙 👈 👉 👆 🖕 👇 ☝\uFE0F 🫵 👍 👎 ✊ 👊 🤛 🤜 👏 "
     "🙌 🫶 👐 🤲 🤝 🙏 💪 🦾 🦵 🦶"},
    {QStringLiteral("Hearts"),
     "❤\uFE0F 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 ❤\uFE0F\u200D🔥 "
     "❤\uFE0F\u200D🩹 ❣\uFE0F 💕 💞 💓 "
     "💗 💖 💘 💝 💟 ♥\uFE0F 🫶"},
    {QStringLiteral("Animals"),
     "🐶 🐱 🐭 🐹 🐰 🦊 🐻 🐼 🐻\u200D❄\uFE0F 🐨 🐯 🦁 🐮 🐷 🐸 "
     "🐵 "
     "🙈 🙉 🙊 🐒 🐔 🐧 🐦 🐤 🐣 🐥 🦆 🦅 🦉 🦇 🐺 🐗 "
     "🐴 🦄 🐝 🪱 🐛 🦋 🐌 🐞 🐜 🪰 🪲 🪳 🦟 🦗 🕷 🦂 "
     "🐢 🐍 🦎 🦖 🦕 🐙 🦑 🦐 🦞 🦀 🐡 🐠 🐟 🐬 🐳 🐋 "
     "🦈 🪸 🐊 🐅 🐆 🦓 🦍 🦧 🐘 🦛 🦏 🐪 🐫 🦒 🦘 🦬 "
     "🐃 🐂 🐄 🐎 🐖 🐏 🐑 🦙 🐐 🦌 🐕 🐩 🦮 🐕\u200D🦺 🐈 "
     "🐈\u200D⬛ "
     "🪶 🐓 🦃 🦤 🦚 🦜 🦢 🦩 🕊 🐇 🦝 🦨 🦡 🦫 🦦 🦥 "
     "🐁 🐀 🐿 🦔"},
    {QStringLiteral("Food"),
     "🍎 🍐 🍊 🍋 🍌 🍉 🍇 🍓 🫐 🍈 🍒 🍑 🥭 🍍 🥥 🥝 "
     "🍅 🍆 🥑 🥦 🥬 🥒 🌶 🫑 🌽 🥕 🫒 🧄 🧅 🥔 🍠 🫘 "
     "🥐 🍞 🥖 🥨 🧀 🥚 🍳 🧈 🥞 🧇 🥓 🥩 🍗 🍖 🌭 🍔 "
     "🍟 🍕 🫓 🥪 🥙 🧆 🌮 🌯 🫔 🥗 🥘 🫕 🥫 🍝 🍜 🍲 "
     "🍛 🍣 🍱 🥟 🦪 🍤 🍙 🍚 🍘 🍥 🥠 🥮 🍢 🍡 🍧 🍨 "
     "🍦 🥧 🧁 🍰 🎂 🍮 🍭 🍬 🍫 🍿 🍩 🍪 🌰 🥜 🫗 🍯 "
     "🥛 🫖 ☕ 🍵 🧃 🥤 🧋 🍶 🍺 🍻 🥂 🍷 🫧 🥃 🍸 🍹 "
     "🧉 🍾 🧊 🥄 🍽 🥣 🥡 🥢 🧂"},
    {QStringLiteral("Travel"),
     "🚗 🚕 🚙 🏎 🚓 🚑 🚒 🚐 🛻 🚚 🚛 🚜 🛵 🏍 🛺 🚲 "
     "🛴 🚨 🚔 🚍 🚘 🚖 🛞 🚡 🚠 🚟 🚃 🚋 🚞 🚝 🚄 🚅 "
     "🚈 🚂 🚆 🚇 🚊 🚉 ✈\uFE0F 🛫 🛬 🛩 💺 🛰 🚀 🛸 🚁 🛶 "
     "⛵ 🚤 🛥 🛳 ⛴ 🚢 ⚓ 🪝 ⛽ 🚧 🚦 🚥 🗺 🗿 🗽 🗼 "
     "🏰 🏯 🏟 🎡 🎢 🎠 ⛲ ⛱ 🏖 🏝 🏜 🌋 ⛰ 🏔 🗻 🏕 "
     "🛖 🏠 🏡 🏘 🏚 🏗 🏭 🏢 🏬 🏣 🏤 🏥 🏦 🏨 🏪 🏫 "
     "🏩 💒 🏛 ⛪ 🕌 🕍 🛕 🕋 ⛩ 🛤 🛣 🗾 🎑 🏞 🌅 🌄 "
     "🌠 🎇 🎆 🌇 🌆 🏙 🌃 🌌 🌉 🌁"},
    {QStringLiteral("Objects"),
     "⌚ 📱 💻 ⌨\uFE0F 🖥 🖨 🖱 🖲 🕹 🗜 💽 💾 💿 📀 📼 📷 "
     "📸 📹 🎥 📽 🎞 📞 ☎\uFE0F 📟 📠 📺 📻 🎙 🎚 🎛 🧭 ⏱ "
     "⏲ ⏰ 🕰 ⌛ ⏳ 📡 🔋 🔌 💡 🔦 🕯 🪔 🧯 🛢 💸 💵 "
     "💴 💶 💷 🪙 💰 💳 🪪 💎 ⚖\uFE0F 🪜 🧰 🪛 🔧 🔨 ⚒ 🛠 "
     "⛏ 🪚 🔩 ⚙\uFE0F 🪤 🧱 ⛓ 🧲 🔫 💣 🧨 🪓 🔪 🗡 ⚔\uFE0F 🛡 "
     "🚬 ⚰\uFE0F 🪦 ⚱\uFE0F 🏺 🔮 📿 🧿 🪬 💈 ⚗\uFE0F 🔭 🔬 🕳 🩹 "
     "🩺 "
     "🩻 🩼 💊 💉 🩸 🧬 🦠 🧫 🧪 🌡 🧹 🪠 🧺 🧻 🪣 🧼 "
     "🫧 🪥 🧽 🧴 🛎 🔑 🗝 🚪 🪑 🛋 🛏 🛌 🧸 🪆 🖼 🪞 "
     "🪟 🛒 🎁 🎈 🎏 🎀 🪄 🪅 🎊 🎉 🎎 🏮 🎐 🧧 ✉\uFE0F 📩 "
     "📨 📧 💌 📥 📤 📦 🏷 🪧 📪 📫 📬 📭 📮 📯 📜 📃 "
     "📄 📑 🧾 📊 📈 📉 🗒 🗓 📆 📅 🗑 📇 🗃 🗳 🗄 📋 "
     "📁 📂 🗂 🗞 📰 📓 📔 📒 📕 📗 📘 📙 📚 📖 🔖 🧷 "
     "🔗 📎 🖇 📐 📏 🧮 📌 📍 ✂\uFE0F 🖊 🖋 ✒\uFE0F 🖌 🖍 📝 "
     "✏\uFE0F "
     "🔍 🔎 🔏 🔐 🔒 🔓"},
    {QStringLiteral("Symbols"),
     "❤\uFE0F 🧡 💛 💚 💙 💜 "
     "🖤 🤍 🤎 💔 ❤\uFE0F\u200D🔥 ❤\uFE0F\u200D🩹 ❣\uFE0F "
     "💕 "
     "💞 "
     "💓 "
     "💗 💖 💘 💝 💟 ☮\uFE0F ✝\uFE0F ☪\uFE0F 🕉 ☸\uFE0F ✡\uFE0F 🔯 🕎 "
     "☯\uFE0F "
     "☦\uFE0F "
     "🛐 "
     "⛎ ♈ ♉ ♊ ♋ ♌ ♍ ♎ ♏ ♐ ♑ ♒ ♓ 🆔 ⚛\uFE0F 🉑 "
     "☢\uFE0F ☣\uFE0F 📴 📳 🈶 🈚 🈸 🈺 🈷\uFE0F ✴\uFE0F 🆚 💮 🉐 ㊙\uFE0F ㊗\uFE0F 🈴 "
     "🈵 🈹 🈲 🅰\uFE0F 🅱\uFE0F 🆎 🆑 🅾\uFE0F 🆘 ❌ ⭕ 🛑 ⛔ 📛 🚫 "
     "💯 "
     "💢 ♨\uFE0F 🚷 🚯 🚳 🚱 🔞 📵 🚭 ❗ ❕ ❓ ❔ ‼\uFE0F ⁉\uFE0F 🔅 "
     "🔆 〽\uFE0F ⚠\uFE0F 🚸 🔱 ⚜\uFE0F 🔰 ♻\uFE0F ✅ 🈯 💹 ❇\uFE0F ✳\uFE0F ❎ 🌐 💠 "
     "Ⓜ\uFE0F 🌀 💤 🏧 🚾 ♿ 🅿\uFE0F 🛗 🈳 🈂\uFE0F 🛂 🛃 🛄 🛅 🚹 "
     "🚺 "
     "🚼 ⚧ 🚻 🚮 🎦 📶 🈁 🔣 ℹ\uFE0F 🔤 🔡 🔠 🆖 🆗 🆙 🆒 "
     "🆕 🆓 0\uFE0F\u20E3 1\uFE0F\u20E3 2\uFE0F\u20E3 3\uFE0F\u20E3 4\uFE0F\u20E3 5\uFE0F\u20E3 "
     "6\uFE0F\u20E3 7\uFE0F\u20E3 8\uFE0F\u20E3 9\uFE0F\u20E3 🔟 🔢 #\uFE0F\u20E3 *\uFE0F\u20E3 "
     "⏏\uFE0F ▶\uFE0F ⏸ ⏯ ⏹ ⏺ ⏭ ⏮ ⏩ ⏪ ⏫ ⏬ ◀\uFE0F 🔼 🔽 ➡\uFE0F "
     "⬅\uFE0F ⬆\uFE0F ⬇\uFE0F ↗\uFE0F ↘\uFE0F ↙\uFE0F ↖\uFE0F ↕\uFE0F ↔\uFE0F ↪\uFE0F ↩\uFE0F "
     "⤴\uFE0F ⤵\uFE0F 🔀 🔁 🔂 "
     "🔄 🔃 🎵 🎶 ➕ ➖ ➗ ✖\uFE0F 🟰 ♾ 💲 💱 ™\uFE0F ©\uFE0F ®\uFE0F "
     "〰\uFE0F "
     "➰ ➿ 🔚 🔙 🔛 🔝 🔜 ✔\uFE0F ☑\uFE0F 🔘 🔴 🟠 🟡 🟢 🔵 🟣 "
     "⚫ ⚪ 🟤 🔺 🔻 🔸 🔹 🔶 🔷 🔳 🔲 ▪\uFE0F ▫\uFE0F ◾ ◽ ◼\uFE0F "
     "◻\uFE0F 🟥 🟧 🟨 🟩 🟦 🟪 ⬛ ⬜ 🟫 🔈 🔇 🔉 🔊 🔔 🔕 "
     "📣 📢 💬 💭 🗯 ♠\uFE0F ♣\uFE0F ♥\uFE0F ♦\uFE0F 🃏 🎴 🀄 🕐 🕑 "
     "🕒 "
     "🕓 "
     "🕔 🕕 🕖 🕗 🕘 🕙 🕚 🕛 🕜 🕝 🕞 🕟 🕠 🕡 🕢 🕣 "
     "🕤 🕥 🕦 🕧"},
};

} // namespace

const QList<EmojiCategory> &emojiCategories()
{
    static const QList<EmojiCategory> categories = [] {
        QList<EmojiCategory> list;
        for (const RawCategory &raw : rawCategories) {
            // The split keeps empty parts, so a doubled or trailing space in a literal would
            // become an empty entry. Joined sequences contain no space and stay whole: a heart,
            // U+FE0F, U+200D and a flame make one entry.
            list.append({raw.name, QString::fromUtf8(raw.emoji).split(QLatin1Char(' '))});
        }
        return list;
    }();
    return categories;
}

QStringList unicodeNames(const QString &emoji)
{
    QStringList names;
    // Emoji mostly lie outside the 16-bit range and take two QChars each, so the string is decoded
    // to whole code points before the lookup. The keycap 1 yields three names: DIGIT ONE,
    // VARIATION SELECTOR-16 and COMBINING ENCLOSING KEYCAP.
    for (char32_t c : emoji.toUcs4()) {
        char buffer[256];
        // Reset for every code point, because ICU functions return at once when they are handed a
        // status that already holds an error.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_charName(UChar32(c), U_UNICODE_CHAR_NAME, buffer, int32_t(sizeof buffer), &status);
        // ICU reports a code point without a name as success with length 0, so both conditions are
        // needed to skip it.
        if (U_SUCCESS(status) && length > 0) {
            names.append(QString::fromLatin1(buffer, length));
        }
    }
    return names;
}

QList<EmojiCategory> filteredEmojiCategories(const QString &searchText)
{
    // Returning before the name table means that showing the unfiltered picker never pays for the
    // name lookups. The list returned is an implicitly shared copy of the catalogue.
    if (searchText.isEmpty()) {
        return emojiCategories();
    }
    // Lower-cased names of every emoji, computed once: the picker filters on every keystroke.
    static const QHash<QString, QStringList> lowerNames = [] {
        QHash<QString, QStringList> names;
        for (const EmojiCategory &category : emojiCategories()) {
            for (const QString &emoji : category.emoji) {
                // An emoji listed in several categories is looked up once, since its names do not
                // depend on the category.
                if (!names.contains(emoji)) {
                    QStringList lower;
                    for (const QString &name : unicodeNames(emoji)) {
                        lower.append(name.toLower());
                    }
                    names.insert(emoji, lower);
                }
            }
        }
        return names;
    }();
    const QString query = searchText.toLower();
    QList<EmojiCategory> result;
    for (const EmojiCategory &category : emojiCategories()) {
        // Starts as the category's name with no emoji. "bandage", for example, fills it for Hearts
        // and Symbols through the mended heart and for Objects through the plain bandage, and
        // leaves the others empty.
        EmojiCategory kept{category.name, {}};
        for (const QString &emoji : category.emoji) {
            if (emoji.isEmpty()) {
                continue;
            }
            // Indexing a const QHash returns the value by copy and cannot insert a key. Binding it
            // to a const reference keeps that copy alive for the search below.
            const QStringList &names = lowerNames[emoji];
            // Names are tested one at a time, so a query cannot span two code points: "heart" and
            // "fire" each find the burning heart, "heart fire" does not. Names of invisible parts
            // count as well, so "variation" finds the emoji that carry U+FE0F.
            if (std::any_of(names.begin(), names.end(),
                            [&](const QString &name) { return name.contains(query); })) {
                kept.emoji.append(emoji);
            }
        }
        if (!kept.emoji.isEmpty()) {
            result.append(kept);
        }
    }
    return result;
}

} // namespace palomet::ui
