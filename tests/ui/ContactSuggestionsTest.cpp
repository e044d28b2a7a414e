#include "conversations/ContactSuggestions.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

QStringList phones(const QList<ContactSuggestion> &suggestions)
{
    QStringList list;
    for (const auto &s : suggestions) {
        list << s.phone;
    }
    return list;
}

} // namespace

TEST(ContactSuggestions, NamePhaseTakesTenContactsWithEveryNumber)
{
    QList<palomet::Contact> contacts;
    for (int i = 0; i < 12; ++i) {
        contacts.append({QStringLiteral("Sam%1").arg(i),
                         "Lee",
                         {QStringLiteral("+1 555 01%1").arg(i, 2, 10, QLatin1Char('0'))}});
    }
    contacts[0].phoneNumbers.append("+1 555 0999");
    const auto byName = contactSuggestions("sam", contacts);
    // Ten contacts matched by name, the first with two numbers: the first ten suggestions.
    ASSERT_EQ(byName.size(), 10);
    EXPECT_EQ(byName[0], (ContactSuggestion{"Sam0 Lee", "+1 555 0100"}));
    EXPECT_EQ(byName[1], (ContactSuggestion{"Sam0 Lee", "+1 555 0999"}));
    EXPECT_EQ(byName[9].name, "Sam8 Lee");

    EXPECT_EQ(contactSuggestions("LEE sam1", contacts).size(), 3); // Sam1, Sam10, Sam11
    EXPECT_TRUE(contactSuggestions("am", contacts).isEmpty());     // prefixes of name words only
    const QList<palomet::Contact> accented{{QString::fromUtf8("Ren\xC3\xA9"), "", {"1"}}};
    EXPECT_EQ(contactSuggestions("rene", accented).size(), 1);
}

TEST(ContactSuggestions, DigitsPhaseNeedsThreeDigitsStopsAtFifteenAndSkipsListedNumbers)
{
    const QList<palomet::Contact> contacts{
        {"Ann", "", {"(555) 123-4567"}}, {"Bob", "", {"+1 555 123 9999", "555-0000"}},
        {"", "", {"555 123 1111"}},     // no name: never suggested
        {"Cy", "", {"(555) 123-4567"}}, // same number text as Ann: listed once
        {"Di", "", {"555.123.4567"}},   // same digits, different text: listed
    };
    EXPECT_TRUE(contactSuggestions("12", contacts).isEmpty()); // two digits: name phase only
    EXPECT_EQ(phones(contactSuggestions("123", contacts)),
              (QStringList{"(555) 123-4567", "+1 555 123 9999", "555.123.4567"}));
    // Only the digits of the query count; a found-by-name number is not listed again.
    EXPECT_EQ(phones(contactSuggestions("(555)-123-4", contacts)),
              (QStringList{"(555) 123-4567", "555.123.4567"}));
    // "Bob 999": no name has a word starting with 999, but the digits find Bob's number.
    EXPECT_EQ(phones(contactSuggestions("Bob 999", contacts)), (QStringList{"+1 555 123 9999"}));
    EXPECT_EQ(phones(contactSuggestions("bob", contacts)),
              (QStringList{"+1 555 123 9999", "555-0000"}));

    // The enumeration stops once 15 suggestions are collected, and 10 are shown, name matches
    // first.
    QList<palomet::Contact> many;
    for (int i = 0; i < 30; ++i) {
        many.append({QStringLiteral("P%1").arg(i), "", {QStringLiteral("777-%1").arg(1000 + i)}});
    }
    many.append({"777", "Club", {"000"}}); // matches by name, listed first
    const auto shown = contactSuggestions("777", many);
    ASSERT_EQ(shown.size(), 10);
    EXPECT_EQ(shown[0], (ContactSuggestion{"777 Club", "000"}));
    EXPECT_EQ(shown[1].phone, "777-1000");
    EXPECT_EQ(shown[9].phone, "777-1008");
}

TEST(ContactSuggestions, NumeralsOfOtherScriptsCount)
{
    const QList<palomet::Contact> contacts{
        {"Ali", "", {QString::fromUtf8("\xD9\xA5\xD9\xA5\xD9\xA5 123")}}};
    // Arabic-Indic digits are numeric characters, compared as they are.
    EXPECT_EQ(contactSuggestions(QString::fromUtf8("\xD9\xA5\xD9\xA5\xD9\xA5"), contacts).size(),
              1);
    EXPECT_EQ(contactSuggestions("555", contacts).size(), 0);
}

TEST(RecipientProblem, ATextWithoutDigitsNamesNoNumber)
{
    const QString withSuggestions = " is not a phone number. Type the number, or choose a contact "
                                    "from the suggestions.";
    const QString withoutAccess = " is not a phone number. Type the number.";
    const struct
    {
        const char *recipient;
        bool authorized;
        QString line;
    } cases[] = {
        {"Bob", true, "\u201CBob\u201D" + withSuggestions},
        {"  Bob Smith \n", false, "\u201CBob Smith\u201D" + withoutAccess},
        {"+", true, "\u201C+\u201D" + withSuggestions},
        {"+1 (415) 555-0100", true, ""},
        {"12", true, ""},                 // digits: the phone decides whether it is a number
        {"\u0661\u0662\u0663", true, ""}, // digits of another script count
        {"", true, ""},                   // nothing to send to: Send is not offered
        {" \t\n", true, ""},
        {"An extremely long name that goes on and on", false,
         "\u201CAn extremely long name that goes\u2026\u201D" + withoutAccess},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.recipient);
        EXPECT_EQ(recipientProblemText(QString::fromUtf8(c.recipient), c.authorized), c.line);
    }
    // A long name is cut between characters, never inside a joined emoji.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");
    const QString line = recipientProblemText(QString(31, QLatin1Char('a')) + family + "bc", false);
    EXPECT_TRUE(line.contains(family + QChar(0x2026))) << line.toStdString();
}
