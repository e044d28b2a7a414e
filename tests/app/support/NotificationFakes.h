#pragma once

// Stand-ins for the model in tests of local notifications and their responses.

#include "services/PMLocalNotifications.h"
#include "services/PMNotificationDelegate.h"

#include <QObject>
#include <QStringList>

#include <vector>

namespace palomet::test {

// The model as local notifications see it: a list, whether pushes deliver, and names that are
// simply the participants' names here (display names have tests of their own).
class FakeNotificationModelView final : public QObject, public PMNotificationModelView
{
public:
    bool isWebPushDeliveryActive() const override { return webPush; }
    const conversations::Conversation *findConversation(const QString &id) const override
    {
        for (const auto &c : conversations) {
            if (QString::fromStdString(c.conversationid()) == id)
                return &c;
        }
        return nullptr;
    }
    QString notificationTitle(const conversations::Message &m,
                              const conversations::Conversation *c) override
    {
        ++titleLookups;
        if (m.has_senderparticipant())
            return QString::fromStdString(m.senderparticipant().fullname());
        return c ? QString::fromStdString(c->name()) : QStringLiteral("Message");
    }
    std::optional<QString>
    notificationConversationTitle(const conversations::Conversation *c) override
    {
        if (!c || c->name().empty())
            return std::nullopt;
        return QString::fromStdString(c->name());
    }

    bool webPush = false;
    std::vector<conversations::Conversation> conversations;
    int titleLookups = 0;
};

class FakeNotificationActions final : public QObject, public PMNotificationActions
{
public:
    QCoro::Task<> selectConversation(QString id) override
    {
        selected << id;
        co_return;
    }
    QCoro::Task<> sendMessage(QString text, QString id) override
    {
        sent << (id + QStringLiteral(": ") + text);
        co_return;
    }
    void keepQuickReply(QString text, QString id) override
    {
        kept << (id + QStringLiteral(": ") + text);
    }
    QStringList selected;
    QStringList sent;
    QStringList kept;
};

} // namespace palomet::test
