/*
 * Derives the short texts that stand for a message or conversation: preview, row text and sender
 * name. fillReportedPreview writes messagePreviewText's result, or the preview shown earlier, into
 * a reported conversation, and conversationPreviewText reads that same field for the row.
 */
#include "MessageSummary.h"

namespace palomet {

QString messagePreviewText(const conversations::Message &message)
{
    // A full pass for text comes first, so a caption after a photo is still chosen over the file
    // name.
    for (const conversations::MessageInfo &info : message.messageinfo()) {
        if (info.has_messagecontent() && !info.messagecontent().content().empty())
            return QString::fromStdString(info.messagecontent().content());
    }
    for (const conversations::MessageInfo &info : message.messageinfo()) {
        // The first attachment decides: if it is unnamed the result is "Attachment", even when a
        // later one has a name.
        if (info.has_mediacontent()) {
            const std::string &name = info.mediacontent().medianame();
            return name.empty() ? QStringLiteral("Attachment") : QString::fromStdString(name);
        }
    }
    return QStringLiteral("(message)");
}

bool fillReportedPreview(conversations::Conversation &reported,
                         const conversations::Conversation *shown,
                         const conversations::Message *latest)
{
    const std::string &latestID = reported.latestmessageid();
    if (!reported.latestmessage().displaycontent().empty() || latestID.empty())
        return false;
    // The message itself is tried before the older preview. messagePreviewText never returns an
    // empty text, so the preview is filled once this branch is taken.
    if (latest && latest->messageid() == latestID) {
        reported.mutable_latestmessage()->set_displaycontent(
            messagePreviewText(*latest).toStdString());
        return true;
    }
    // Without the identifier check, the text of an earlier message would appear as the preview of
    // a newer one.
    if (shown && shown->latestmessageid() == latestID &&
        !shown->latestmessage().displaycontent().empty()) {
        reported.mutable_latestmessage()->set_displaycontent(
            shown->latestmessage().displaycontent());
        return true;
    }
    return false;
}

QString conversationPreviewText(const conversations::Conversation &conversation)
{
    const std::string &text = conversation.latestmessage().displaycontent();
    // An empty text with latest message "m5" reads "Attachment"; with no identifier either, the
    // row stays empty.
    if (text.empty() && !conversation.latestmessageid().empty())
        return QStringLiteral("Attachment");
    return QString::fromStdString(text);
}

QString messageSenderName(const conversations::Message &message)
{
    if (!message.has_senderparticipant())
        return {};
    const conversations::Participant &sender = message.senderparticipant();
    // Pointers avoid copying the strings. An unset id reads as protobuf's default, whose number is
    // empty and is passed over.
    for (const std::string *field : {&sender.firstname(), &sender.fullname(),
                                     &sender.formattednumber(), &sender.id().number()}) {
        if (!field->empty())
            return QString::fromStdString(*field);
    }
    return {};
}

} // namespace palomet
