/*
 * Turns the raw bytes of a vCard file into contacts. The input is first brought to UTF-8 bytes,
 * then split into logical lines, and each line is parsed into a name, parameters and a raw value.
 * BEGIN and END lines open and close a card builder, and the lines between them fill it. Values
 * stay bytes until a property is actually used, because transfer encoding and charset are given
 * per property. Nothing is kept between calls.
 */
#include "VCardParser.h"

#include <QStringDecoder>

#include <optional>

namespace palomet {

namespace {

struct Property
{
    QByteArray group;
    QByteArray name;                                 // upper case
    QList<QPair<QByteArray, QByteArray>> parameters; // names upper case; "TYPE", value as written
    QByteArray value;                                // raw bytes after the colon

    // Finds the first parameter with this name; later repeats are not seen. The key must be upper
    // case, as the stored names are. A missing parameter gives an empty result.
    QByteArray parameter(const char *key) const
    {
        for (const auto &p : parameters) {
            if (p.first == key)
                return p.second;
        }
        return {};
    }
    bool hasBareParameter(const char *word) const
    {
        // vCard 2.1 allows a parameter value without its name: TEL;CELL;QUOTED-PRINTABLE:...
        for (const auto &p : parameters) {
            // parseProperty stores a bare word as a name with a null value, which tells it apart
            // from a real name.
            if (p.second.isNull() && p.first == word)
                return true;
        }
        return false;
    }
    bool isQuotedPrintable() const
    {
        return parameter("ENCODING").toUpper() == "QUOTED-PRINTABLE" ||
               hasBareParameter("QUOTED-PRINTABLE");
    }
};

// Splits the file into logical lines: line breaks are CRLF, LF or CR; a line that starts with a
// space or tab continues the previous one (folding). A quoted-printable value that ends with "="
// continues on the next line, whatever that line starts with.
QList<QByteArray> logicalLines(const QByteArray &bytes)
{
    QList<QByteArray> physical;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            physical.append(bytes.mid(start, i - start));
            // Step over the LF of a CRLF pair. Otherwise it would yield an empty line, which would
            // use up a pending soft break and cut the value short.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < bytes.size())
        physical.append(bytes.mid(start));

    QList<QByteArray> lines;
    bool softBreak = false;
    for (QByteArray &line : physical) {
        if (!lines.isEmpty() &&
            (softBreak || (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')))) {
            if (softBreak) {
                lines.last().chop(1); // the "=" of the soft break
                lines.last().append(line);
            } else {
                // Only the one folding character goes: "FN:An" followed by " ne" becomes
                // "FN:Anne".
                lines.last().append(line.constData() + 1, line.size() - 1);
            }
        } else {
            lines.append(std::move(line));
        }
        // Judged on the joined line, since only its first part carries the parameters; so a value
        // can run over several soft breaks. "N;ENCODING=QUOTED-PRINTABLE:=41=" followed by "=42"
        // gets the value "=41=42". A trailing "=" without that encoding, such as base64 padding,
        // joins nothing.
        const QByteArray &current = lines.last();
        const QByteArray head = current.left(current.indexOf(':')).toUpper();
        softBreak = current.endsWith('=') && head.contains("QUOTED-PRINTABLE");
    }
    return lines;
}

// Splits one logical line. TEL;TYPE="a:b;c":+1 yields the name TEL, the parameter TYPE with a:b;c,
// and the value +1, since colons and semicolons inside quotes do not separate. Gives nothing for a
// line without a colon or without a name, and the caller skips it.
std::optional<Property> parseProperty(const QByteArray &line)
{
    Property property;
    // Name and parameters run to the first colon outside double quotes.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        return std::nullopt;
    property.value = line.mid(colon + 1);

    QList<QByteArray> parts;
    QByteArray current;
    quoted = false;
    for (qsizetype i = 0; i < colon; ++i) {
        const char c = line[i];
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    parts.append(current);

    QByteArray name = parts.takeFirst().trimmed().toUpper();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0) {
        property.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (name.isEmpty())
        return std::nullopt;
    property.name = name;
    for (const QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0) {
            property.parameters.append({part.trimmed().toUpper(), QByteArray()});
        } else {
            QByteArray value = part.mid(equals + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            property.parameters.append({part.left(equals).trimmed().toUpper(), value});
        }
    }
    return property;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An "=" with two hex digits after it becomes one byte: "=C3=A9" gives the bytes C3 A9, which are
// é in UTF-8. An "=" without two such digits stays as text.
QByteArray decodeQuotedPrintable(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size() + 0 && hexValue(value[i + 1]) >= 0 &&
            hexValue(value[i + 2]) >= 0) {
            out.append(char(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2])));
            i += 2;
        } else {
            out.append(value[i]);
        }
    }
    return out;
}

// Tries the declared charset, then UTF-8, then Latin-1, moving on when a charset is unknown or its
// decoder reports an error. Latin-1 has to come last because it accepts any bytes: "Ren", the byte
// E9 and "e" are invalid UTF-8, as E9 needs continuation bytes, and end up as Renée.
QString decodeText(const QByteArray &bytes, const QByteArray &charset)
{
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            if (!decoder.hasError())
                return text;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Old exporters wrote Latin-1 without saying so.
    return QString::fromLatin1(bytes);
}

QString valueText(const Property &property)
{
    QByteArray raw = property.value;
    if (property.isQuotedPrintable())
        raw = decodeQuotedPrintable(raw);
    return decodeText(raw, property.parameter("CHARSET"));
}

// Splits a structured value on unescaped separators and removes the escapes of each component.
QStringList splitComponents(const QString &value, QChar separator)
{
    QStringList components;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // An escaped character is taken literally, so "Doe;Jane\;Q" splits on ";" into "Doe" and
        // "Jane;Q". A backslash at the very end has nothing to escape and is kept.
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            if (next == u'n' || next == u'N')
                current.append(u' ');
            else
                current.append(next);
        } else if (c == separator) {
            components.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    components.append(current);
    return components;
}

QString unescapeText(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            out.append(next == u'n' || next == u'N' ? QChar(u' ') : next);
        } else {
            out.append(c);
        }
    }
    return out;
}

QString cleanName(const QString &text)
{
    // Control characters and lone surrogates (a damaged UTF-16 file) have no place in a name
    // shown in lists and sent in notifications.
    QString name;
    name.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            name.append(c);
            name.append(text.at(++i));
        } else if (!c.isSurrogate() && c.category() != QChar::Other_Control) {
            name.append(c);
        }
    }
    // Trims and collapses white space before the length is measured, so padding does not use up
    // the limit.
    name = name.simplified();
    if (name.size() > VCardParser::MaxNameLength) {
        name.truncate(VCardParser::MaxNameLength);
        // The cut at 512 units can fall inside a surrogate pair; dropping the orphaned first half
        // leaves 511.
        if (name.back().isHighSurrogate())
            name.chop(1);
    }
    return name;
}

QString joinedComponent(const QString &component)
{
    // A component may list several values ("Anne,Marie"): show them as one name.
    return cleanName(splitComponents(component, u',').join(u' '));
}

// Gives the number with its punctuation; the URI wrapping, backslashes and outer spaces go, and
// the length is capped. "tel:+1-555-555-0100;ext=42" becomes "+1-555-555-0100", without the
// extension.
QString telephoneText(const Property &property)
{
    QString text = valueText(property).trimmed();
    // vCard 4.0 writes numbers as URIs: "tel:+1-555-555-0100;ext=42".
    if (text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
        text = text.mid(4);
        const qsizetype parameters = text.indexOf(u';');
        if (parameters >= 0)
            text.truncate(parameters);
    }
    text.remove(u'\\');
    return text.trimmed().left(VCardParser::MaxNameLength);
}

// Collects one open card. FN is held apart from the contact because N and FN may come in either
// order, and whether FN is needed is only known at the end.
struct CardBuilder
{
    // Set by the first N even when its components are empty, so that a later N cannot replace it.
    bool haveStructuredName = false;
    QString formattedName;
    Contact contact;

    Contact finish()
    {
        if (contact.givenName.isEmpty() && contact.familyName.isEmpty() && !formattedName.isEmpty())
            contact.givenName = formattedName;
        return contact;
    }
};

} // namespace

QString Contact::displayName() const
{
    if (givenName.isEmpty())
        return familyName;
    if (familyName.isEmpty())
        return givenName;
    return givenName + u' ' + familyName;
}

QList<Contact> VCardParser::parse(const QByteArray &input)
{
    QByteArray bytes = input;
    // The byte order mark would become part of the first property name, so BEGIN would not match
    // and the first card would be lost.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                          : QStringDecoder::Utf16BE);
        // The line and property splitting compares single bytes, so UTF-16 is converted to UTF-8
        // first.
        bytes = QString(utf16.decode(bytes.mid(2))).toUtf8();
    }

    QList<Contact> contacts;
    std::optional<CardBuilder> card;
    int nesting = 0; // cards inside a card (vCard 2.1 AGENT) are not contacts of their own
    for (const QByteArray &line : logicalLines(bytes)) {
        const auto property = parseProperty(line);
        if (!property)
            continue;
        if (property->name == "BEGIN" && property->value.trimmed().toUpper() == "VCARD") {
            if (card) {
                ++nesting;
            } else {
                card.emplace();
            }
            continue;
        }
        if (property->name == "END" && property->value.trimmed().toUpper() == "VCARD") {
            // An inner END closes only the inner card; without the count it would finish the outer
            // one early.
            if (nesting > 0) {
                --nesting;
            } else if (card) {
                contacts.append(card->finish());
                card.reset();
                if (contacts.size() >= MaxCards)
                    return contacts;
            }
            continue;
        }
        // Lines outside a card, or belonging to a nested one, must not reach the outer contact.
        if (!card || nesting > 0)
            continue;
        if (property->name == "N" && !card->haveStructuredName) {
            // N lists the family name first: "Doe;Jane;Q" gives family Doe and given Jane. value()
            // returns an empty string for a component that is absent.
            const QStringList components = splitComponents(valueText(*property), u';');
            card->contact.familyName = joinedComponent(components.value(0));
            card->contact.givenName = joinedComponent(components.value(1));
            card->haveStructuredName = true;
        } else if (property->name == "FN" && card->formattedName.isEmpty()) {
            card->formattedName = cleanName(unescapeText(valueText(*property)));
        } else if (property->name == "TEL" &&
                   card->contact.phoneNumbers.size() < MaxPhoneNumbersPerCard) {
            const QString number = telephoneText(*property);
            if (!number.isEmpty())
                card->contact.phoneNumbers.append(number);
        }
    }
    if (card)
        contacts.append(card->finish()); // a last card cut off before its END line
    return contacts;
}

} // namespace palomet
