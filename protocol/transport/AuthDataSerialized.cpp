/*
 * Converts the session credentials between their struct and the JSON bytes of the credentials
 * file. Reading parses the text, checks the shape of the nested key objects, then builds the
 * struct member by member through small typed helpers that turn a bad value into an
 * AuthDataFileError naming its dotted path. Writing fills a JSON object, leaves out absent
 * optionals, prints it and escapes the slashes. The date and UUID text functions come in pairs,
 * each parser accepting the form its writer produces, so a change to one side needs the same
 * change on the other.
 */
#include "AuthDataSerialized.h"

#include "AuthDataFileError.h"

#include "Base64.h"
#include "DataCorruptedError.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <initializer_list>
#include <limits>

namespace palomet {

namespace {

using json = nlohmann::json;

// ASCII digits only. QChar::isDigit also accepts digits of other scripts, for which the
// subtraction in digitsAt would give nonsense.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Checks nothing itself: the caller must have made sure that the range lies inside the text and
// holds only ASCII digits. "2024" builds up as 2, 20, 202, 2024; with at most four digits per call
// the int cannot overflow.
int digitsAt(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// --- reading --------------------------------------------------------------------------------

// The member's value, or null when the key is missing or holds null (an absent optional).
const json *optionalMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `object`, so it may be used only while that JSON value lives and is not changed.
    return &*it;
}

// Keeps a missing key and an explicit null apart, as two kinds of error. `path` is separate from
// `key` because a nested member is looked up by its short name but reported by its dotted one,
// such as "requestCrypto.aes_key".
const json &requiredMember(const json &object, const char *key, const std::string &path)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        throw AuthDataFileError::keyNotFound(path);
    }
    if (it->is_null()) {
        throw AuthDataFileError::valueNotFound(path);
    }
    return *it;
}

// Returns a reference into the JSON value, not a copy. The type is tested first so that a mismatch
// is reported with its path instead of as nlohmann's own exception.
const std::string &stringValue(const json &value, const std::string &path)
{
    if (!value.is_string()) {
        throw AuthDataFileError::typeMismatch(path, "a string");
    }
    return value.get_ref<const std::string &>();
}

std::optional<std::int64_t> optionalInt64(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    // nlohmann stores a parsed non-negative integer as unsigned and counts it as an integer too,
    // so this branch takes the negative ones: -5 ends here, 5 goes on to the next test.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const std::uint64_t raw = value->get<std::uint64_t>();
        // The cast below would turn a larger value negative: 9223372036854775807 still passes,
        // 9223372036854775808 is refused.
        if (raw > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw AuthDataFileError::dataCorrupted(key);
        }
        return std::int64_t(raw);
    }
    if (value->is_number()) {
        // A fraction, an exponent or a number beyond 64 bits.
        throw AuthDataFileError::dataCorrupted(key);
    }
    throw AuthDataFileError::typeMismatch(key, "a number");
}

std::optional<QString> optionalString(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    return fromUtf8(stringValue(*value, key));
}

// Wrong JSON type and undecodable base64 give different errors: typeMismatch from stringValue,
// dataCorrupted from here.
QByteArray bytesValue(const json &value, const std::string &path)
{
    std::optional<QByteArray> bytes = base64::decodeStandard(stringValue(value, path));
    if (!bytes) {
        throw AuthDataFileError::dataCorrupted(path);
    }
    return *bytes;
}

std::optional<QByteArray> optionalBytes(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    return bytesValue(*value, key);
}

QUuid uuidValue(const json &value, const std::string &path)
{
    std::optional<QUuid> uuid = AuthDataSerialized::parseUuid(fromUtf8(stringValue(value, path)));
    if (!uuid) {
        throw AuthDataFileError::dataCorrupted(path);
    }
    return *uuid;
}

std::optional<QUuid> optionalUuid(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    return uuidValue(*value, key);
}

std::optional<QDateTime> optionalDate(const json &object, const char *key)
{
    const json *value = optionalMember(object, key);
    if (!value) {
        return std::nullopt;
    }
    std::optional<QDateTime> date =
        AuthDataSerialized::parseDate(fromUtf8(stringValue(*value, key)));
    if (!date) {
        throw AuthDataFileError::dataCorrupted(key);
    }
    return date;
}

// The nested key forms report their own faults in nlohmann's terms; checking the members here
// first gives every fault its path and keeps file contents out of the description.
void checkStringMembers(const json &object, const std::string &path,
                        std::initializer_list<const char *> keys)
{
    // Tested first because find() on a value that is not an object just reports nothing found, and
    // the fault would then be described as a missing key.
    if (!object.is_object()) {
        throw AuthDataFileError::typeMismatch(path, "an object");
    }
    for (const char *key : keys) {
        // Called only for the exceptions; the string itself is read later by the key form's own
        // fromJson.
        stringValue(requiredMember(object, key, path + "." + key), path + "." + key);
    }
}

// Joins the member named by the key form to the path of its parent. nlohmann's message is dropped,
// since it could quote file contents. Other exceptions, such as the CryptoError for a request key
// of the wrong length, pass through unchanged.
template <typename T> T nestedForm(const json &object, const std::string &path)
{
    try {
        return T::fromJson(object);
    } catch (const DataCorruptedError &error) {
        throw AuthDataFileError::dataCorrupted(path + "." + error.codingPath());
    } catch (const json::exception &) {
        throw AuthDataFileError::dataCorrupted(path);
    }
}

PushKeys pushKeysValue(const json &value)
{
    checkStringMembers(value, "pushKeys", {"url", "p256dh", "auth"});
    return nestedForm<PushKeys>(value, "pushKeys");
}

// --- writing --------------------------------------------------------------------------------

std::string base64Text(const QByteArray &bytes)
{
    // QByteArray's default is the standard alphabet with padding, not the URL-safe one, to suit
    // decodeStandard on the way back.
    return bytes.toBase64().toStdString();
}

// A "/" inside a string is written as "\/". JSON text has no "/" outside strings, so every
// solidus of the compact or pretty output is inside one.
std::string escapeSolidus(const std::string &text)
{
    std::string out;
    // Room for some growth; the string still grows by itself when there are more slashes than
    // that. Reading needs no reverse step, because a JSON parser takes "\/" as "/".
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Converts to UTC first, because the trailing Z claims it. Fractions of a second are cut off, not
// rounded: 12:30:45.900 is written as 12:30:45Z. A year beyond 9999 would make the text longer
// than the 20 characters parseDate accepts.
QString AuthDataSerialized::dateText(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(),
                             time.hour(), time.minute(), time.second());
}

std::optional<QDateTime> AuthDataSerialized::parseDate(QStringView text)
{
    // YYYY-MM-DDThh:mm:ssZ and nothing else.
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
        text[13] != u':' || text[16] != u':' || text[19] != u'Z') {
        return std::nullopt;
    }
    // The 14 positions left over from the six separators tested above. The length test has already
    // made these indexes valid, and digitsAt below relies on this loop.
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
    }
    const QDate day(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    // Digits alone do not make a date: 2023-02-30, hour 24 and second 60 are refused here.
    if (!day.isValid() || !QTime::isValid(hour, minute, second)) {
        return std::nullopt;
    }
    return QDateTime(day, QTime(hour, minute, second), QTimeZone::utc());
}

// Qt writes the digits in lower case, and the file form wants upper case.
QString AuthDataSerialized::uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> AuthDataSerialized::parseUuid(QStringView text)
{
    // 8-4-4-4-12 hexadecimal digits, either case; no braces.
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The hyphens follow 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23; with the
        // 32 digits that makes the 36 characters required above.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != u'-' : !isHexDigit(text[i])) {
            return std::nullopt;
        }
    }
    // fromString answers malformed text with a null UUID, so the checks above are what tell a bad
    // text from a well-formed one made of zeros.
    return QUuid::fromString(text);
}

QByteArray AuthDataSerialized::toFileBytes() const
{
    json root = json::object();
    // Indexing a missing key creates the member and yields a reference to it, which toJson then
    // fills in place.
    requestCrypto.toJson(root["requestCrypto"]);
    refreshKey.toJson(root["refreshKey"]);
    // The test guards more than the dereference: indexing without it would leave a null member in
    // the file. The user identifier, source and network are tested separately, so a partly filled
    // device record is written as it stands.
    if (browserUserID) {
        root["browserUserID"] = *browserUserID;
    }
    if (browserSourceID) {
        root["browserSourceID"] = toUtf8(*browserSourceID);
    }
    if (browserNetwork) {
        root["browserNetwork"] = toUtf8(*browserNetwork);
    }
    if (mobileUserID) {
        root["mobileUserID"] = *mobileUserID;
    }
    if (mobileSourceID) {
        root["mobileSourceID"] = toUtf8(*mobileSourceID);
    }
    if (mobileNetwork) {
        root["mobileNetwork"] = toUtf8(*mobileNetwork);
    }
    if (tachyonAuthToken) {
        root["tachyonAuthToken"] = base64Text(*tachyonAuthToken);
    }
    if (tachyonExpiry) {
        root["tachyonExpiry"] = toUtf8(dateText(*tachyonExpiry));
    }
    if (tachyonTTL) {
        root["tachyonTTL"] = *tachyonTTL;
    }
    root["sessionID"] = toUtf8(uuidText(sessionID));
    if (destRegID) {
        root["destRegID"] = toUtf8(uuidText(*destRegID));
    }
    if (pairingID) {
        root["pairingID"] = toUtf8(uuidText(*pairingID));
    }
    // Written even when there are no cookies, because fromFileBytes requires the member and would
    // refuse a file without it.
    json &cookieObject = root["cookies"] = json::object();
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
        cookieObject[toUtf8(it.key())] = toUtf8(it.value());
    }
    if (webEncryptionKey) {
        root["webEncryptionKey"] = base64Text(*webEncryptionKey);
    }
    if (pushKeys) {
        root["pushKeys"] = pushKeys->toJson();
    }

    std::string text;
    try {
        // nlohmann's object keeps its keys sorted; two-space indentation, one member per line.
        text = root.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception &) {
        // The path is empty because the failure concerns the printing of the whole object, and
        // nlohmann's message, which can quote offending bytes, is left out.
        throw AuthDataFileError::encodingFailed({});
    }
    // Must come after dump: a backslash put into a value beforehand would itself be escaped, and
    // the reader would get it back as part of the value.
    text = escapeSolidus(text);
    return QByteArray(text.data(), qsizetype(text.size()));
}

AuthDataSerialized AuthDataSerialized::fromFileBytes(QByteArrayView bytes)
{
    // With exceptions turned off, a syntax error yields a discarded value, so no parser message
    // quoting the file can escape.
    const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded()) {
        throw AuthDataFileError::notJSON();
    }
    // Valid JSON may also be an array, a string or a number at the top level; the lookups below
    // need an object.
    if (!root.is_object()) {
        throw AuthDataFileError::typeMismatch({}, "an object");
    }

    // Both key objects are checked for shape before anything is built, so a missing or mistyped
    // member is reported by its own path rather than by the failing conversion in nestedForm.
    const json &cryptoValue = requiredMember(root, "requestCrypto", "requestCrypto");
    checkStringMembers(cryptoValue, "requestCrypto", {"aes_key", "hmac_key"});
    const json &keyValue = requiredMember(root, "refreshKey", "refreshKey");
    checkStringMembers(keyValue, "refreshKey", {"kty", "crv", "d", "x", "y"});

    // Braced initializers run in the order written, so with several bad members the first one in
    // this list is reported. Unknown members of the file are ignored.
    AuthDataSerialized out{
        .requestCrypto = nestedForm<AESCTRHelper>(cryptoValue, "requestCrypto"),
        .refreshKey = nestedForm<JWK>(keyValue, "refreshKey"),
        .browserUserID = optionalInt64(root, "browserUserID"),
        .browserSourceID = optionalString(root, "browserSourceID"),
        .browserNetwork = optionalString(root, "browserNetwork"),
        .mobileUserID = optionalInt64(root, "mobileUserID"),
        .mobileSourceID = optionalString(root, "mobileSourceID"),
        .mobileNetwork = optionalString(root, "mobileNetwork"),
        .tachyonAuthToken = optionalBytes(root, "tachyonAuthToken"),
        .tachyonExpiry = optionalDate(root, "tachyonExpiry"),
        .tachyonTTL = optionalInt64(root, "tachyonTTL"),
        .sessionID = uuidValue(requiredMember(root, "sessionID", "sessionID"), "sessionID"),
        .destRegID = optionalUuid(root, "destRegID"),
        .pairingID = optionalUuid(root, "pairingID"),
        // (The cookies and push keys are read below, each with its own checks.)
        .cookies = {},
        .webEncryptionKey = optionalBytes(root, "webEncryptionKey"),
        .pushKeys = std::nullopt,
    };

    // An empty object is a valid value and means no cookies, whereas a missing or null member is
    // an error.
    const json &cookieValue = requiredMember(root, "cookies", "cookies");
    if (!cookieValue.is_object()) {
        throw AuthDataFileError::typeMismatch("cookies", "an object");
    }
    for (auto it = cookieValue.begin(); it != cookieValue.end(); ++it) {
        // The path carries the cookie's name but not its value. A null here is a type mismatch,
        // since a cookie has no optional form.
        const std::string path = "cookies." + it.key();
        out.cookies.insert(fromUtf8(it.key()), fromUtf8(stringValue(it.value(), path)));
    }
    // Missing and null alike leave the subscription absent; if the member is there, all three of
    // its strings must be too.
    if (const json *keys = optionalMember(root, "pushKeys")) {
        out.pushKeys = pushKeysValue(*keys);
    }
    return out;
}

} // namespace palomet
