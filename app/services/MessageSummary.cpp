#include "MessageSummary.h"

namespace palomet {

QString messagePreviewText(const conversations::Message &message)
{
    for (const conversations::MessageInfo &info : message.messageinfo()) {
        if (info.has_messagecontent() && !info.messagecontent().content().empty())
            return QString::fromStdString(info.messagecontent().content());
    }
    for (const conversations::MessageInfo &info : message.messageinfo()) {
        if (info.has_mediacontent()) {
            const std::string &name = info.mediacontent().medianame();
            return name.empty() ? QStringLiteral("Attachment") : QString::fromStdString(name);
        }
    }
    return QStringLiteral("(message)");
}

QString messageSenderName(const conversations::Message &message)
{
    if (!message.has_senderparticipant())
        return {};
    const conversations::Participant &sender = message.senderparticipant();
    for (const std::string *field : {&sender.firstname(), &sender.fullname(),
                                     &sender.formattednumber(), &sender.id().number()}) {
        if (!field->empty())
            return QString::fromStdString(*field);
    }
    return {};
}

} // namespace palomet
