// Shared helpers of the extension's tests: a private shared container in a temporary directory,
// credentials files, a capture of the extension's log lines, and byte-string printing.
#pragma once

#include "ExtensionLog.h"

#include "Preferences.h"
#include "PrivateFiles.h"
#include "SharedGroupContainer.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads stay in the global
// namespace with the Qt types they print. Hex keeps zero and high bytes readable in a failure: the
// bytes "AB" show as hex:4142.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << "hex:" << bytes.toHex().toStdString();
}
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace palomet::extension::testing {

// The group container under a fresh temporary data directory.
class TempContainer
{
public:
    // Relies on m_dir being declared before m_container: the directory must exist before its path
    // is handed on, and it is removed only after the container is destroyed.
    TempContainer() : m_container(m_dir.path()) {}

    XdgSharedGroupContainer &container() { return m_container; }
    QString dataHome() const { return m_dir.path(); }
    // Dereferences without a check, so the container must have a directory by the time a test
    // calls this.
    QString directory() const { return *m_container.directory(); }
    Preferences &suite() { return *m_container.suite(); }

    void writeAuthData(const QByteArray &bytes)
    {
        PrivateFiles::writeAtomically(QDir(directory()).filePath("auth_data.json"), bytes);
    }
    // An ordered_json keeps insertion order, so the file lists the fields as the test added them.
    // Malformed content has to go through the byte overload.
    void writeAuthData(const nlohmann::ordered_json &json)
    {
        writeAuthData(QByteArray::fromStdString(json.dump(2)));
    }

private:
    QTemporaryDir m_dir;
    XdgSharedGroupContainer m_container;
};

// A complete credentials file as the application writes it (UUIDs upper case, sorted keys).
inline nlohmann::ordered_json sampleAuthData()
{
    // mobileUserID is 2^53 + 1, which a double cannot hold, so a decoder that passes it through
    // floating point yields ...992 and fails the envelope test. There is no destRegID here; tests
    // that need one add it.
    return {
        {"browserNetwork", "Bugle"},
        {"browserSourceID", "browser-source"},
        {"browserUserID", 4611686018427387904LL},
        {"cookies", nlohmann::ordered_json::object()},
        {"mobileNetwork", "Bugle"},
        {"mobileSourceID", "mobile-source"},
        {"mobileUserID", 9007199254740993LL},
        {"pushKeys", {{"auth", "x"}, {"p256dh", "y"}, {"url", "https://push.invalid/1"}}},
        {"refreshKey", {{"crv", "P-256"}, {"d", "AA"}, {"kty", "EC"}, {"x", "AA"}, {"y", "AA"}}},
        {"requestCrypto",
         {{"aes_key", QByteArray(32, 'a').toBase64().toStdString()},
          {"hmac_key", QByteArray(32, 'h').toBase64().toStdString()}}},
        {"sessionID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"tachyonAuthToken", QByteArray("token-bytes").toBase64().toStdString()},
        {"tachyonExpiry", "2030-01-01T00:00:00Z"},
        {"tachyonTTL", 3600000000LL},
    };
}

// Collects the extension's log lines while alive.
class LogCapture
{
public:
    // The message handler is process-wide and s_current holds one object, so captures must not
    // overlap in time.
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handler)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return m_lines; }
    QString all() const { return m_lines.join('\n'); }

private:
    // Qt takes a plain function pointer, hence the static function that reaches the object through
    // s_current. Messages of other categories are dropped, not passed to the previous handler.
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category &&
            QByteArray(context.category) == lcExtension().categoryName())
            s_current->m_lines.append(message);
    }

    QtMessageHandler m_previous;
    QStringList m_lines;
    static inline LogCapture *s_current = nullptr;
};

} // namespace palomet::extension::testing
