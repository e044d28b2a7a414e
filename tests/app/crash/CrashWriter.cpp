// palomet-crash-writer: saves the credentials, the send queue and the cache over and over with
// the application's own stores, for the test that kills it at random moments.
//
// Usage: palomet-crash-writer STORAGE-DIRECTORY
// At start it does what the application does at start (leftovers of an interrupted write are
// swept, every file is read back) and prints "ready A Q C M": the generation found in the
// credentials, the send queue, the conversation list and the messages file (0: no file). A file
// that exists but cannot be read prints "error ..." and exits with status 3. After a line "go" on
// standard input it saves generation after generation and prints "saved G" once all four files
// hold generation G.
#include "AuthDataStore.h"
#include "PrivateFiles.h"
#include "QueuedMessage.h"
#include "async/Spawn.h"
#include "services/PMCacheStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

using namespace palomet;

namespace {

constexpr int conversationCount = 200;
constexpr int messageCount = 100;
constexpr int queueLength = 20;
const QString conversationID = QStringLiteral("c0");

[[noreturn]] void failWith(const std::string &what)
{
    std::printf("error %s\n", what.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

QString queuePath(const QString &storage)
{
    return QDir(storage).filePath(QLatin1String(QueuedMessages::fileName));
}

qint64 readCredentials(const AuthDataStore &store)
{
    try {
        const std::shared_ptr<AuthData> auth = store.load();
        return auth ? auth->cookies().value(QStringLiteral("GEN")).toLongLong() : 0;
    } catch (const std::exception &error) {
        failWith(std::string("credentials: ") + error.what());
    }
}

qint64 readQueue(const QString &storage)
{
    try {
        const std::optional<QByteArray> bytes = PrivateFiles::read(queuePath(storage), 1 << 24);
        if (!bytes)
            return 0;
        const std::vector<QueuedMessage> queue = QueuedMessages::decode(*bytes);
        if (queue.size() != std::size_t(queueLength))
            failWith("send queue: " + std::to_string(queue.size()) + " entries");
        return queue.back().timestamp;
    } catch (const std::exception &error) {
        failWith(std::string("send queue: ") + error.what());
    }
}

QCoro::Task<void> run(QString storage)
{
    // What the application does first at start.
    PrivateFiles::removeStaleTemporaryFiles(storage);
    const AuthDataStore store(storage);
    const qint64 credentials = readCredentials(store);
    const qint64 queue = readQueue(storage);

    auto cache = PMCacheStore::create(QDir(storage).filePath(QStringLiteral("Cache")));
    const bool listFileExists = QFile::exists(cache->conversationsFilePath());
    const bool messagesFileExist = QFile::exists(cache->messagesFilePath(conversationID));
    std::optional<ConversationList> list = co_await cache->loadConversations();
    std::optional<PMCacheStore::CachedMessages> messages =
        co_await cache->loadMessages(conversationID);
    co_await cache->waitForDisk();
    // The cache reads a damaged file as "nothing cached"; here that is a failure.
    if (listFileExists && (!list || list->size() != std::size_t(conversationCount)))
        failWith("conversation list unreadable");
    if (messagesFileExist && (!messages || messages->messages.size() != std::size_t(messageCount)))
        failWith("messages file unreadable");
    const qint64 listGeneration =
        list ? QString::fromStdString(list->front().name()).toLongLong() : 0;
    const qint64 messagesGeneration = messages ? messages->messages.front().timestamp() : 0;
    std::printf("ready %lld %lld %lld %lld\n", static_cast<long long>(credentials),
                static_cast<long long>(queue), static_cast<long long>(listGeneration),
                static_cast<long long>(messagesGeneration));
    std::fflush(stdout);

    std::string line;
    if (!std::getline(std::cin, line) || line != "go") {
        QCoreApplication::exit(0);
        co_return;
    }

    AuthData auth;
    qint64 generation = std::max({credentials, queue, listGeneration, messagesGeneration});
    for (;;) {
        ++generation;
        const QString text = QString::number(generation);

        auth.setCookie(QStringLiteral("GEN"), text);
        co_await store.save(auth);

        std::vector<QueuedMessage> entries;
        for (int i = 0; i < queueLength; ++i) {
            entries.push_back({QStringLiteral("c%1").arg(i), QStringLiteral("text %1").arg(i),
                               QStringLiteral("tmp_%1").arg(i), generation});
        }
        PrivateFiles::writeAtomically(queuePath(storage), QueuedMessages::encode(entries));

        ConversationList conversations(conversationCount);
        for (int i = 0; i < conversationCount; ++i) {
            conversations[std::size_t(i)].set_conversationid("c" + std::to_string(i));
            conversations[std::size_t(i)].set_name(text.toStdString());
        }
        cache->saveConversations(std::move(conversations));
        client::ListMessagesResponse response;
        for (int i = 0; i < messageCount; ++i) {
            conversations::Message *message = response.add_messages();
            message->set_messageid("m" + std::to_string(i));
            message->set_conversationid(conversationID.toStdString());
            message->set_timestamp(generation);
        }
        cache->saveMessages(conversationID, std::move(response));
        co_await cache->flush();

        std::printf("saved %lld\n", static_cast<long long>(generation));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: palomet-crash-writer STORAGE-DIRECTORY\n");
        return 2;
    }
    const QString storage = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(0, [storage]() { detach(run(storage), "crash writer"); });
    return application.exec();
}
