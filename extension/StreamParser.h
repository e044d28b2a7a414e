#pragma once

#include "AESCTRHelper.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <client.pb.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace palomet::extension {

// The phone's list answer was opened but does not hold a conversation list.
class ListAnswerError : public std::runtime_error
{
public:
    ListAnswerError() : std::runtime_error("The conversation list answer could not be decoded") {}
};

// Reads the long poll's streamed answer (a JSON array of payload arrays, "[[" first) chunk by
// chunk and stops at the first list-conversations answer to the fetch's own request: its
// decrypted conversations, or the error that opening it raised. Elements that are not valid
// payloads, carry no data, answer something else or another request are skipped.
class StreamParser
{
public:
    // Far beyond any answer of five conversations: an element that grows past this ends the
    // reading of the stream instead of the process's memory.
    static constexpr qsizetype kMaxElementSize = qsizetype(64) << 20;

    StreamParser(AESCTRHelper crypto, QString requestID);

    // Takes the next bytes of the stream. Returns true once a result is known (later chunks are
    // ignored).
    bool feed(QByteArrayView chunk);

    bool isFinished() const { return m_response.has_value() || m_error != nullptr; }
    // The decrypted list, when the answer opened.
    const std::optional<client::ListConversationsResponse> &response() const { return m_response; }
    // What opening the answer raised, when it did not open.
    std::exception_ptr error() const { return m_error; }
    // The stream will never yield a result: it did not begin "[[", its list was closed, or an
    // element outgrew kMaxElementSize.
    bool isDead() const { return m_dead; }

private:
    void scan(QByteArrayView bytes);
    void trackStructure(char c);
    bool mayBeComplete() const;
    void handleElement();

    AESCTRHelper m_crypto;
    std::string m_requestID;

    QByteArray m_head; // the first bytes, until the opening brackets are checked
    bool m_headerStripped = false;
    bool m_dead = false;
    QByteArray m_accumulated;
    // Lexical state of m_accumulated, so that it is parsed only when it can be a whole element.
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_cannotParse = false;

    std::optional<client::ListConversationsResponse> m_response;
    std::exception_ptr m_error;
};

} // namespace palomet::extension
