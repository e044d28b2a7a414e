// Secrets stay out of the log and out of every file but the credentials': a scripted session
// against the fake service and phone (a QR code shown, Google-account pairing with the account's
// cookies, a message received and one sent, the token refreshed, push registered, logout) with
// every log category at debug level, then a search of every log line and every file for the
// values it used: the cookies, the QR link, the message texts, and the keys and tokens the
// session got.
#include "SessionE2ESupport.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;

const QString sapisidCanary = QStringLiteral("canary-sapisid-4e1d9b0f3a");
const QString sidCanary = QStringLiteral("canary-sid-77c0aa19d2");
const QString textCanary = QStringLiteral("canary text 5b0e1f2d: the door code is 4471");
const QString sentCanary = QStringLiteral("canary reply 90c3e7a4: leave it with the neighbour");

// Every message Qt's logging sees, whatever its category and level.
QMutex capturedMutex;
QStringList captured;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&capturedMutex);
    captured.append(QString::fromLatin1(context.category ? context.category : "") +
                    QStringLiteral(": ") + message);
}

class SecretsE2ETest : public test::SessionTest
{
protected:
    SecretsE2ETest()
    {
        fakes::FakeServiceOptions options;
        options.accountCookies = {{"SAPISID", sapisidCanary.toUtf8()}, {"SID", sidCanary.toUtf8()}};
        // Two hours: the token is refreshed once less than one is left.
        options.tokenTtlMicros = 2 * 3600 * 1'000'000LL;
        service = test::startFakeService(clock, adjustEnvironment, options);

        {
            QMutexLocker lock(&capturedMutex);
            captured.clear();
        }
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        m_previousHandler = qInstallMessageHandler(captureMessage);
    }

    ~SecretsE2ETest() override
    {
        qInstallMessageHandler(m_previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    void TearDown() override
    {
        if (current && current->client())
            test::await(current->client()->disconnect());
        SessionTest::TearDown();
    }

    bool runUntil(const std::function<bool()> &condition, Clock::Duration limit = 30s,
                  Clock::Duration step = 100ms)
    {
        const Clock::TimePoint end = clock->now() + limit;
        for (;;) {
            if (test::runUntil(condition, 30))
                return true;
            if (clock->now() >= end)
                return false;
            clock->advance(step);
        }
    }

    QString credentialsPath() const
    {
        return storageDirectory() + QStringLiteral("/auth_data.json");
    }

    // The secret values of the credentials file as it is now, in the forms a careless line
    // would print them: as stored (base64) and as hexadecimal bytes.
    QStringList secretsOfCredentials() const
    {
        QStringList secrets;
        QFile file(credentialsPath());
        if (!file.open(QIODevice::ReadOnly))
            return secrets;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const auto add = [&](const QJsonValue &value) {
            const QString text = value.toString();
            if (text.size() < 8)
                return;
            secrets << text;
            const QByteArray raw = QByteArray::fromBase64(
                text.toLatin1(),
                QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
            const QByteArray plain = QByteArray::fromBase64(text.toLatin1());
            for (const QByteArray &bytes : {raw, plain}) {
                if (bytes.size() >= 8)
                    secrets << QString::fromLatin1(bytes.toHex());
            }
        };
        add(root.value(QStringLiteral("tachyonAuthToken")));
        add(root.value(QStringLiteral("webEncryptionKey")));
        const QJsonObject crypto = root.value(QStringLiteral("requestCrypto")).toObject();
        add(crypto.value(QStringLiteral("aes_key")));
        add(crypto.value(QStringLiteral("hmac_key")));
        add(root.value(QStringLiteral("refreshKey")).toObject().value(QStringLiteral("d")));
        const QJsonObject push = root.value(QStringLiteral("pushKeys")).toObject();
        add(push.value(QStringLiteral("auth")));
        const QJsonObject cookies = root.value(QStringLiteral("cookies")).toObject();
        for (auto it = cookies.begin(); it != cookies.end(); ++it)
            add(it.value());
        secrets.removeDuplicates();
        return secrets;
    }

    QStringList allLogLines() const
    {
        QStringList lines;
        {
            QMutexLocker lock(&capturedMutex);
            lines = captured;
        }
        for (const LogRecord &record : log.records())
            lines << record.message;
        return lines;
    }

    void expectNotInLog(const QStringList &secrets, const char *moment)
    {
        const QStringList lines = allLogLines();
        for (const QString &secret : secrets) {
            for (const QString &line : lines) {
                EXPECT_FALSE(line.contains(secret))
                    << moment << ": a secret in the log line \"" << line.toStdString() << '"';
            }
        }
    }

    // Every file under the test's directory: the credentials' own files must be 0600 and are not
    // searched; no other file may hold a secret. `allowedInMessageStores` may appear in the
    // cache's message files and the send queue, where the user's messages belong.
    void expectNotInFiles(const QStringList &secrets, const QStringList &allowedInMessageStores,
                          const char *moment)
    {
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        int searched = 0;
        bool sawCredentials = false;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            struct stat info
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            if (name == QLatin1String("auth_data.json")) {
                EXPECT_EQ(info.st_mode & 07777, 0600u) << path.toStdString();
                sawCredentials = true;
                continue;
            }
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = file.readAll();
            ++searched;
            const bool messageStore = path.contains(QLatin1String("/Cache/")) ||
                                      name == QLatin1String("pending_messages.json");
            for (const QString &secret : secrets) {
                if (messageStore && allowedInMessageStores.contains(secret)) {
                    EXPECT_EQ(info.st_mode & 07777, 0600u) << path.toStdString();
                    continue;
                }
                EXPECT_FALSE(bytes.contains(secret.toUtf8()))
                    << moment << ": a secret in " << path.toStdString();
            }
        }
        std::printf("%s: %d files searched%s\n", moment, searched,
                    sawCredentials ? " besides the credentials" : "");
    }

    QString rejections() const
    {
        QString text;
        for (const auto &r : service->log().rejected())
            text += QStringLiteral("\n  rejected: ") + r.summary();
        return text;
    }

    std::unique_ptr<fakes::FakeService> service;

private:
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(SecretsE2ETest, NoSecretOfAWholeSessionReachesTheLogOrAnyFileButTheCredentials)
{
    PMAppModel &m = startUnpaired();

    // A QR code is shown, then the user picks the Google account instead.
    auto qr = test::startShared(m.startPairing());
    ASSERT_TRUE(runUntil([&] { return qr->done; }));
    const QString qrLink = m.pairingQRCodeURLText();
    ASSERT_FALSE(qrLink.isEmpty());
    test::await(m.cancelPairing());

    auto gaia = test::startShared(m.startGaiaPairing(
        {{QStringLiteral("SAPISID"), sapisidCanary}, {QStringLiteral("SID"), sidCanary}}));
    ASSERT_TRUE(runUntil([&] {
        return m.screen() == Screen::Ready &&
               m.connectionStatusText() == QStringLiteral("Connected");
    })) << m.pairingStatusText().toStdString()
        << m.errorMessageText().toStdString() << rejections().toStdString();
    QStringList secrets = secretsOfCredentials();
    ASSERT_FALSE(secrets.isEmpty());
    secrets << qrLink << sapisidCanary << sidCanary << textCanary << sentCanary;

    // The conversation is opened, a message arrives and the user answers it.
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    test::await(m.selectConversation(QStringLiteral("100")));
    service->phone().receiveText(QStringLiteral("100"), textCanary);
    const int acks = service->log().count(fakes::Endpoint::AckMessages);
    runUntil([&] { return service->log().count(fakes::Endpoint::AckMessages) > acks; }, 10s);
    const auto shown = [&](const QString &text) {
        for (const auto &message : m.messages()) {
            if (message.messageinfo_size() > 0 &&
                message.messageinfo(0).messagecontent().content() == text.toStdString())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return shown(textCanary); }));
    auto send = test::startShared(m.sendText(sentCanary));
    ASSERT_TRUE(runUntil([&] { return send->done; }));
    ASSERT_TRUE(shown(sentCanary)) << m.errorMessageText().toStdString();

    // The token nears its end; the next long poll refreshes it first.
    const int refreshes = service->log().count(fakes::Endpoint::RegisterRefresh);
    runUntil([] { return false; }, 62min, 1min);
    service->dropStreams();
    EXPECT_TRUE(runUntil(
        [&] { return service->log().count(fakes::Endpoint::RegisterRefresh) > refreshes; }, 1min))
        << "the token was not refreshed";
    runUntil([] { return false; }, 2s);
    secrets << secretsOfCredentials();
    secrets.removeDuplicates();

    test::await(m.registerPush(QStringLiteral("test")));
    m.flushBeforeExit();
    expectNotInFiles(secrets, {textCanary, sentCanary}, "while paired");

    test::await(m.logout());
    ASSERT_EQ(m.screen(), Screen::NeedsPairing);
    m.flushBeforeExit();
    expectNotInLog(secrets, "after logout");
    expectNotInFiles(secrets, {}, "after logout");

    // The search would have found them: the log is not empty, and the secrets are real.
    EXPECT_GT(allLogLines().size(), 20);
    Q_UNUSED(gaia);
}

} // namespace
} // namespace palomet
