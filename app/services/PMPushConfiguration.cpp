/*
 * Loads, stores, checks and compares the web push settings, kept as one JSON text in the
 * preferences. load and save both normalize, so the caller of load and the stored text see the
 * same whitespace and interval rules. validated decodes the endpoint and keys or throws,
 * fingerprint hashes what validated returns, and isWebPushDeliveryActive compares that hash with
 * the recorded one. changedPushConfiguration puts an edit through the same normalization and
 * returns a configuration only when something really changed.
 */
#include "PMPushConfiguration.h"

#include "Base64.h"
#include "Preferences.h"
#include "RegisteredPreferences.h"

#include <QCryptographicHash>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace palomet {

namespace {

const char *descriptionOf(PMPushConfigurationError::Kind kind)
{
    // The last kind leaves the switch for the final return, so a text comes back on every path;
    // std::runtime_error must not be given a null pointer.
    switch (kind) {
    case PMPushConfigurationError::Kind::invalidEndpointURL:
        return "Push endpoint URL is invalid.";
    case PMPushConfigurationError::Kind::invalidP256DH:
        return "Push p256dh key is invalid (expected base64/base64url).";
    case PMPushConfigurationError::Kind::invalidAuthSecret:
        break;
    }
    return "Push auth secret is invalid (expected base64/base64url).";
}

// Unlike trimmed(), this also removes whitespace inside the text, as in a key pasted over several
// lines: "AB CD\n" becomes "ABCD".
QString withoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

// The stored date counts seconds from 2001-01-01 00:00:00 UTC.
const QDateTime &referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference;
}

// A date some three thousand years away from 2001 cannot be a registration time; dropping it
// keeps the millisecond arithmetic exact (and far from overflow), so the date writes back as
// the same number.
constexpr double kMaximumDateSeconds = 1e11;

std::optional<std::int64_t> integerValue(const nlohmann::json &value)
{
    // Tested first because nlohmann's is_number_integer is true for unsigned values as well, and
    // one above the signed maximum would then be converted to a wrong number instead of refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A number written with a fraction or an exponent counts when it is a whole value in
        // range, as the platform's decoder reads it.
        const double v = value.get<double>();
        // 15.0 and 1.5e1 both give 15, while 15.5 is refused. The upper bound is strict because
        // 2^63 itself is a double but does not fit in the result, and the range must be checked
        // before the cast, which is undefined outside it.
        if (std::isfinite(v) && std::trunc(v) == v && v >= -9.223372036854775808e18 &&
            v < 9.223372036854775808e18) {
            return std::int64_t(v);
        }
    }
    return std::nullopt;
}

} // namespace

PMPushConfigurationError::PMPushConfigurationError(Kind kind)
    : std::runtime_error(descriptionOf(kind)), m_kind(kind)
{}

PMPushConfiguration PMPushConfiguration::load(const Preferences &defaults)
{
    PMPushConfiguration configuration;
    const QVariant stored = defaults.value(QLatin1String(PreferenceKeys::pushConfigurationJSON));
    // A value of another type, or text that fromJson rejects, leaves the default configuration in
    // place without an error.
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        if (auto decoded = fromJson(stored.toString().toUtf8()))
            configuration = std::move(*decoded);
    }
    // fromJson does not check the range of the interval, so a stored value outside the limits is
    // brought back into them here.
    configuration.normalize();
    return configuration;
}

void PMPushConfiguration::save(Preferences &defaults) const
{
    // The caller's object stays as it is; only the stored form is normalized.
    PMPushConfiguration copy = *this;
    copy.normalize();
    // If serializing fails, the value stored before is left untouched.
    if (const auto json = copy.toJson()) {
        defaults.setValue(QLatin1String(PreferenceKeys::pushConfigurationJSON),
                          QString::fromUtf8(*json));
    }
}

std::optional<QByteArray> PMPushConfiguration::toJson() const
{
    // The ordered variant writes the keys in the order given here instead of sorting them.
    nlohmann::ordered_json json = {
        {"enabled", enabled},
        {"endpointURL", endpointURL.toStdString()},
        {"p256dh", p256dh.toStdString()},
        {"auth", auth.toStdString()},
        {"backgroundSyncEnabled", backgroundSyncEnabled},
        {"backgroundSyncIntervalMinutes", std::int64_t(backgroundSyncIntervalMinutes)},
    };
    // The two optional keys are left out when unset; fromJson reads a missing key and a null alike
    // as unset.
    if (lastRegisteredFingerprint)
        json["lastRegisteredFingerprint"] = lastRegisteredFingerprint->toStdString();
    if (lastRegisteredAt) {
        // Written in seconds with milliseconds as the fraction: 2001-01-01 00:01:30.500 UTC is
        // 90500 ms from the reference and becomes 90.5.
        json["lastRegisteredAt"] =
            double(referenceDate().msecsTo(lastRegisteredAt->toUTC())) / 1000.0;
    }
    // dump throws when a string is not valid UTF-8; the caller sees that as an absent result.
    try {
        const std::string text = json.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

std::optional<PMPushConfiguration> PMPushConfiguration::fromJson(QByteArrayView text)
{
    // nlohmann's reader takes a NUL byte for the end of its input, so "{...}\0junk" would pass;
    // valid JSON text never holds a raw NUL.
    if (text.contains('\0'))
        return std::nullopt;
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;

    PMPushConfiguration configuration;
    // Both helpers report a missing key and a wrong type in the same way and leave the target
    // alone.
    auto boolean = [&](const char *name, bool &target) {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_boolean())
            return false;
        target = it->get<bool>();
        return true;
    };
    auto string = [&](const char *name, QString &target) {
        const auto it = json.find(name);
        if (it == json.end() || !it->is_string())
            return false;
        target = QString::fromStdString(it->get_ref<const std::string &>());
        return true;
    };
    // These five keys and the interval are required. A failure part of the way through does no
    // harm, as the half-filled configuration is local and discarded.
    if (!boolean("enabled", configuration.enabled) ||
        !string("endpointURL", configuration.endpointURL) ||
        !string("p256dh", configuration.p256dh) || !string("auth", configuration.auth) ||
        !boolean("backgroundSyncEnabled", configuration.backgroundSyncEnabled)) {
        return std::nullopt;
    }
    const auto interval = json.find("backgroundSyncIntervalMinutes");
    if (interval == json.end())
        return std::nullopt;
    const auto minutes = integerValue(*interval);
    if (!minutes)
        return std::nullopt;
    configuration.backgroundSyncIntervalMinutes = *minutes;

    // A fingerprint of the wrong type rejects the whole text, not just this field.
    if (const auto it = json.find("lastRegisteredFingerprint");
        it != json.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        configuration.lastRegisteredFingerprint =
            QString::fromStdString(it->get_ref<const std::string &>());
    }
    if (const auto it = json.find("lastRegisteredAt"); it != json.end() && !it->is_null()) {
        if (!it->is_number())
            return std::nullopt;
        const double seconds = it->get<double>();
        // A date out of range is dropped while the rest of the configuration is kept. 90.5 becomes
        // 90500 ms; the product is rounded because a decimal fraction held in binary may land just
        // below the whole millisecond.
        if (std::fabs(seconds) <= kMaximumDateSeconds) {
            configuration.lastRegisteredAt =
                referenceDate().addMSecs(std::llround(seconds * 1000.0));
        }
    }
    return configuration;
}

void PMPushConfiguration::normalize()
{
    // The endpoint loses whitespace only at its ends, so a space inside it is still there for
    // validated to judge, while the keys lose all of it.
    endpointURL = endpointURL.trimmed();
    p256dh = withoutWhitespace(p256dh);
    auth = withoutWhitespace(auth);
    backgroundSyncIntervalMinutes = std::clamp<qint64>(
        backgroundSyncIntervalMinutes, kMinimumSyncIntervalMinutes, kMaximumSyncIntervalMinutes);
}

bool PMPushConfiguration::isComplete() const
{
    // Tests only that the fields are filled in; a complete configuration can still make validated
    // throw.
    return enabled && !endpointURL.isEmpty() && !p256dh.isEmpty() && !auth.isEmpty();
}

PushKeys PMPushConfiguration::validated() const
{
    // Trims for itself, so it can be called on a configuration that was not normalized. The checks
    // run in the order endpoint, p256dh, auth, and the first failure sets the kind of the error.
    const QString endpoint = endpointURL.trimmed();
    // Strict mode makes QUrl refuse malformed text that its default tolerant mode would try to
    // repair.
    if (endpoint.isEmpty() || !QUrl(endpoint, QUrl::StrictMode).isValid())
        throw PMPushConfigurationError(PMPushConfigurationError::Kind::invalidEndpointURL);
    auto p256dhBytes = decodeBase64OrBase64URL(p256dh);
    if (!p256dhBytes)
        throw PMPushConfigurationError(PMPushConfigurationError::Kind::invalidP256DH);
    auto authBytes = decodeBase64OrBase64URL(auth);
    if (!authBytes)
        throw PMPushConfigurationError(PMPushConfigurationError::Kind::invalidAuthSecret);
    return PushKeys{endpoint, std::move(*p256dhBytes), std::move(*authBytes)};
}

QString PMPushConfiguration::fingerprint() const
{
    // Hashing the decoded bytes gives a key the same fingerprint in either base64 alphabet. Any
    // error from validated passes through to the caller.
    const PushKeys keys = validated();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(keys.url.toUtf8());
    // The separator keeps the endpoint and the key apart: without it, "ab" followed by "c" would
    // hash like "a" followed by "bc". The length is given because a view of the bare literal would
    // stop at the NUL and be empty.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(keys.p256dh);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(keys.auth);
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QByteArray> decodeBase64OrBase64URL(const QString &text)
{
    const QString compact = withoutWhitespace(text);
    // Text that is empty or only whitespace counts as a failure rather than as a key of zero
    // bytes.
    if (compact.isEmpty())
        return std::nullopt;
    // Both alphabets are ASCII; any other character fails the decoders below, so a lossy
    // conversion cannot turn a bad text into a good one.
    const QByteArray ascii = compact.toUtf8();
    const std::string_view view(ascii.constData(), std::size_t(ascii.size()));
    if (auto bytes = base64::decodeStandard(view))
        return bytes;
    return base64::decodeURL(view);
}

std::optional<PMPushConfiguration>
changedPushConfiguration(const PMPushConfiguration &current,
                         const std::function<void(PMPushConfiguration &)> &edit)
{
    PMPushConfiguration copy = current;
    edit(copy);
    copy.normalize();
    // Switching push off or emptying a field also drops the registration record, so filling it in
    // again does not make isWebPushDeliveryActive true until a fingerprint is recorded anew.
    if (!copy.isComplete()) {
        copy.lastRegisteredFingerprint.reset();
        copy.lastRegisteredAt.reset();
    }
    // Compared after normalizing, so adding a space to the end of an already normalized endpoint
    // counts as no change.
    if (copy == current)
        return std::nullopt;
    return copy;
}

bool isWebPushDeliveryActive(const PMPushConfiguration &configuration, bool registrarSupported)
{
    // The cheap tests come first, so nothing is decoded or hashed when the answer is already no.
    if (!registrarSupported || !configuration.isComplete() ||
        !configuration.lastRegisteredFingerprint) {
        return false;
    }
    try {
        // Changing the endpoint or a key's bytes after the fingerprint was recorded makes the two
        // differ. Keys that are filled in but do not decode throw, which counts as not active.
        return configuration.fingerprint() == *configuration.lastRegisteredFingerprint;
    } catch (const PMPushConfigurationError &) {
        return false;
    }
}

} // namespace palomet
