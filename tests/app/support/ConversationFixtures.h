#pragma once

// Small builders of conversations, participants and messages for model tests, and a model
// started on a cached, connected session with a conversation open.

#include "ModelTestSupport.h"
#include "RowsView.h"

#include "conversations.pb.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace palomet::test {

conversations::Conversation conversationRecord(const std::string &id, std::int64_t timestamp,
                                               const std::string &name = {});
// A participant; `number` goes into both the identifier's number and the formatted number
// unless `formatted` is given.
conversations::Participant participantRecord(const std::string &firstName,
                                             const std::string &number, bool isMe = false,
                                             const std::string &fullName = {},
                                             std::optional<std::string> formatted = std::nullopt);
conversations::Message messageRecord(const std::string &conversationID,
                                     const std::string &messageID, std::int64_t timestamp,
                                     const std::string &text = {}, const std::string &tmpID = {});
// A message sent by someone (isMe false) or by the user.
conversations::Message messageFrom(const std::string &conversationID, const std::string &messageID,
                                   std::int64_t timestamp, bool fromMe,
                                   const std::string &text = {});

// A cached page in the form the cache stores: the messages and, when given, the cursor.
client::ListMessagesResponse messagePage(const MessageList &messages, const char *cursor = nullptr);
client::Cursor cursorRecord(const std::string &lastItemID);

std::vector<std::string> idsOf(const ConversationList &conversations);
std::vector<std::string> idsOf(const MessageList &messages);
std::vector<std::string> idsOf(const RowsView<conversations::Conversation> &conversations);
std::vector<std::string> idsOf(const RowsView<conversations::Message> &messages);

// A model test whose model starts on a stored, logged-in session with a seeded cache.
class ReadyModelTest : public ModelTest
{
protected:
    // Seeds the cache with `conversations` and `cachedMessages`, remembers `selected` (the
    // newest conversation opens when it is empty), starts the model and lets it connect (which
    // refreshes the list from the phone, whose inbox holds `conversations`). `prepare` scripts
    // the client before it connects. Returns the client.
    std::shared_ptr<FakeClient>
    startReady(const ConversationList &conversations,
               const std::map<QString, client::ListMessagesResponse> &cachedMessages = {},
               const QString &selected = {}, const std::function<void(FakeClient &)> &prepare = {});
};

} // namespace palomet::test
