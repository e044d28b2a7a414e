#include "StreamParser.h"

#include "ReducedPBLite.h"

#include <nlohmann/json.hpp>

#include <rpc.pb.h>

namespace palomet::extension {

StreamParser::StreamParser(AESCTRHelper crypto, QString requestID)
    : m_crypto(std::move(crypto)), m_requestID(requestID.toStdString())
{}

bool StreamParser::feed(QByteArrayView chunk)
{
    if (isFinished() || m_dead)
        return isFinished();
    if (!m_headerStripped) {
        m_head.append(chunk);
        if (m_head.size() < 2)
            return false;
        if (m_head[0] != '[' || m_head[1] != '[') {
            m_dead = true;
            return false;
        }
        m_headerStripped = true;
        const QByteArray rest = m_head.mid(2);
        m_head.clear();
        scan(rest);
    } else {
        scan(chunk);
    }
    return isFinished();
}

void StreamParser::scan(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size() && !isFinished() && !m_dead; ++i) {
        const char c = bytes[i];
        if (m_accumulated.isEmpty()) {
            if (c == '\n' || c == ' ' || c == ',')
                continue;
            if (c == ']') {
                // The list is closed: nothing after this is an element.
                m_dead = true;
                return;
            }
        }
        if (m_accumulated.size() >= kMaxElementSize) {
            m_dead = true;
            return;
        }
        m_accumulated.append(c);
        trackStructure(c);
        if (c != ']' || !mayBeComplete())
            continue;
        handleElement();
    }
}

// Follows strings and brackets of the collected bytes. A whole JSON value is balanced and outside
// any string; bytes that are not are certain to fail the parse, so it is not tried.
void StreamParser::trackStructure(char c)
{
    if (m_inString) {
        if (m_escaped)
            m_escaped = false;
        else if (c == '\\')
            m_escaped = true;
        else if (c == '"')
            m_inString = false;
        return;
    }
    switch (c) {
    case '"':
        m_inString = true;
        break;
    case '[':
    case '{':
        ++m_depth;
        break;
    case ']':
    case '}':
        // A closing bracket without its opening one can never become valid JSON.
        if (--m_depth < 0)
            m_cannotParse = true;
        break;
    default:
        break;
    }
}

bool StreamParser::mayBeComplete() const
{
    return m_depth == 0 && !m_inString && !m_cannotParse;
}

void StreamParser::handleElement()
{
    const nlohmann::json element =
        nlohmann::json::parse(m_accumulated.constBegin(), m_accumulated.constEnd(), nullptr, false);
    if (element.is_discarded()) {
        // Balanced but not JSON: whatever follows only extends a value that is already wrong.
        m_cannotParse = true;
        return;
    }
    m_accumulated.clear();
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
    m_cannotParse = false;

    rpc::LongPollingPayload payload;
    try {
        pblite::PBLiteDecoder::decode(element, &payload);
    } catch (const pblite::PBLiteError &) {
        return;
    }
    if (!payload.has_data() || payload.data().messagedata().empty())
        return;
    rpc::RPCMessageData data;
    if (!data.ParseFromString(payload.data().messagedata()) ||
        data.action() != rpc::LIST_CONVERSATIONS)
        return;
    // Only the answer to this fetch's own request: the running application's list answers
    // travel on the same session.
    if (data.sessionid() != m_requestID)
        return;
    const std::string &sealed =
        data.encrypteddata().empty() ? data.encrypteddata2() : data.encrypteddata();
    if (sealed.empty())
        return;
    try {
        const QByteArray plain = m_crypto.decrypt(QByteArray::fromStdString(sealed));
        client::ListConversationsResponse response;
        if (!response.ParseFromArray(plain.constData(), int(plain.size())))
            throw ListAnswerError();
        m_response = std::move(response);
    } catch (...) {
        m_error = std::current_exception();
    }
}

} // namespace palomet::extension
